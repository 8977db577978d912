// SPDX-License-Identifier: MIT
#include "facility_where.h"

namespace kf {

Where facilityWhere() { return Where{}; }

}  // namespace kf

// SPDX-License-Identifier: MIT
// Numbers and names as the views print them. A user name comes from the
// user database and may hold anything; every view prints it through one of
// the escapes here, so that no name can move a terminal's cursor, split a
// tab-separated line or end a JSON string or a metric's label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "counters.h"

namespace kf::top {

// Decimal, or "-" for a counter the kernel does not keep.
std::string countText(const Count& value);
// value with digits after the point ("20.1").
std::string fixed(double value, int digits);
// Bytes in binary units with at most four characters ("512M", "1.5G", "900K", "12").
std::string humanBytes(int64_t bytes);
// Control characters, DEL and invalid UTF-8 bytes replaced by '?'.
std::string printable(std::string_view text);
// text as the inside of a double-quoted string of JSON or of the exposition
// format's label values: printable, backslash and double quote escaped
// (both formats escape them alike, and no control character is left).
std::string quotable(std::string_view text);

}  // namespace kf::top

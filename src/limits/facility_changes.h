// SPDX-License-Identifier: MIT
// The changes the commands make to the facility, each noted in the audit
// trail once the facility took it, and the texts of their failures, side by
// side: the commands word a refusal differently by where it happens, and
// scripts match those texts.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "facility/records.h"
#include "limits/audit.h"

struct libward;

// KilnSetLimits and KilnDelete, noted in trail when they succeed: 0, or the
// facility's code.
[[nodiscard]] int64_t setInFacility(libward* handle, uint32_t id, const LibWardSettings& settings,
                                    AuditTrail& trail);
[[nodiscard]] int64_t removeFromFacility(libward* handle, uint32_t id, AuditTrail& trail);

// A set or apply of container id: "set limits error TEXT for id ID".
[[nodiscard]] std::unexpected<Error> setLimitsError(int64_t code, int64_t id);
// A stored container re-applied by a walk over them all: "set limit error TEXT for ID".
[[nodiscard]] std::unexpected<Error> reapplyError(int64_t code, uint32_t id);
// A container removed because it is not stored (apply-all) or by
// destroy-all: "delete error TEXT for id ID".
[[nodiscard]] std::unexpected<Error> removeError(int64_t code, uint32_t id);
// A container removed by name (delete, destroy, destroy-many): "delete error
// TEXT got id ID".
[[nodiscard]] std::unexpected<Error> destroyError(int64_t code, int64_t id);

// SPDX-License-Identifier: MIT
// The reader of stored values (record_codec.h writes them; the grammar is
// documented in record_codec.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "settings/db_entry.h"

// Reads a stored value into a dbEntry. A field the record's definition holds
// but its value leaves out is 0 (the writer leaves out every 0); a limit the
// definition does not hold at all (a record stored before that kind existed)
// reads as its kind's whenAbsent; fields of other names are skipped. An empty
// value fails with "EOF"; damaged or differently shaped values fail with a
// message. Never reads past `stored`.
// Values in the writer's own layout are read by its fast path
// (own_layout.h), the others by decodeAnyLayout.
[[nodiscard]] Result<dbEntry> BinaryToVal(std::string_view stored);

// The general decoder alone: any layout of the encoding, every fault named.
[[nodiscard]] Result<dbEntry> decodeAnyLayout(std::string_view stored);

// The fields a record is read into: their names, the Id (unsigned, 32 bits)
// first and then the limits (signed), and per limit what a record whose
// definition lacks it reads as. dbEntry's are kEntryFieldNames and
// kLimitsWhenAbsent; a table of other kinds reads records the same way.
struct RecordFields {
  std::span<const std::string_view> names;
  std::span<const int64_t> whenAbsent;  // one per limit: names.size() - 1
};

// The general decoder on any table of fields: values (one per name) gets the
// Id at 0 and the limits after it, by the rules of BinaryToVal.
[[nodiscard]] Result<void> decodeFields(std::string_view stored, const RecordFields& fields,
                                        std::span<int64_t> values);

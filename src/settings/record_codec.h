// SPDX-License-Identifier: MIT
// The bytes of stored keys and values. A container id key is its 4 big-endian
// bytes; a dbEntry value is a self-describing record: a type-definition message
// then a value message (the grammar is documented in record_codec.cpp). The
// reader of such values is record_decoder.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/db_entry.h"

// Container id: 4 bytes big-endian, so keys sort in numeric order.
[[nodiscard]] std::string KeyToBinary(uint32_t id);

// The stored bytes of an entry: the same 64-byte type definition, then the
// value message. Deterministic: the same entry always gives the same bytes.
[[nodiscard]] std::string ValToBinary(const dbEntry& entry);

// The bytes of stored keys and values. A container id key is its 4 big-endian
// bytes; a dbEntry value is a self-describing record: a type-definition message
// then a value message (the grammar is documented in record_codec.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "settings/db_entry.h"

// Container id: 4 bytes big-endian, so keys sort in numeric order.
[[nodiscard]] std::string KeyToBinary(uint32_t id);

// The stored bytes of an entry: the same 64-byte type definition, then the
// value message. Deterministic: the same entry always gives the same bytes.
[[nodiscard]] std::string ValToBinary(const dbEntry& entry);

// Reads a stored value into a dbEntry. Fields the value does not hold stay 0;
// fields of other names are skipped. An empty value fails with "EOF"; damaged
// or differently shaped values fail with a message. Never reads past `stored`.
[[nodiscard]] Result<dbEntry> BinaryToVal(std::string_view stored);

// SPDX-License-Identifier: MIT
// The reader of stored values (record_codec.h writes them; the grammar is
// documented in record_codec.cpp).
#pragma once

#include <string_view>

#include "common/error.h"
#include "settings/db_entry.h"

// Reads a stored value into a dbEntry. Fields the value does not hold stay 0;
// fields of other names are skipped. An empty value fails with "EOF"; damaged
// or differently shaped values fail with a message. Never reads past `stored`.
// Values in the writer's own layout are read by its fast path
// (own_layout.h), the others by decodeAnyLayout.
[[nodiscard]] Result<dbEntry> BinaryToVal(std::string_view stored);

// The general decoder alone: any layout of the encoding, every fault named.
[[nodiscard]] Result<dbEntry> decodeAnyLayout(std::string_view stored);

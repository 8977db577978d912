// SPDX-License-Identifier: MIT
// The fast path of the value decoder: nearly every stored value is in the
// writer's own layout (ValToBinary: its one definition of dbEntry, then the
// value message), which is read here straight into the entry. Anything else
// is left to the general decoder (record_decoder.h), which reads the same
// bytes to the same entry and names what is wrong with the others.
#pragma once

#include <string_view>

#include "settings/db_entry.h"

// True when stored is a value in the writer's own layout whose fields read
// well, with entry filled from them (fields the value does not hold stay as
// they were: 0 in a fresh entry). False for anything else, entry then
// unspecified. Never reads past `stored`.
[[nodiscard]] bool readOwnLayout(std::string_view stored, dbEntry& entry);

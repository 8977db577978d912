// SPDX-License-Identifier: MIT
// A fast reader for import files in a plain layout: the one an export writes,
// and any other spelling of the same shape. The general JSON reader
// (transfer_file) spends most of an import of 100,000 entries taking the text
// apart; this one reads the common case directly and leaves everything else
// to it.
//
// The plain layout, with JSON white space (space, tab, newline, carriage
// return) anywhere between tokens:
//   [ ]                                   no entries
//   [ entry (, entry)* ]                  then anything, never read
//   entry:  { "key": integer (, "key": integer)* }
//   key:    printable ASCII without a backslash; matched as the full reader
//           matches keys (EntryBuilder); an unknown key's integer is ignored
//   integer: -?(0|[1-9][0-9]*), at most 18 digits, not -0, not followed by
//           a fraction or an exponent
// Every entry must have an Id, and every value must fit its field: the
// entries are built by the builder the full reader builds them by. Anything else gives nothing, and the full reader
// reads the file and names the fault, so what this reader gives is what the
// full reader would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/db_entry.h"

// How many entries an import file of this many bytes is likely to hold (an
// exported entry takes about a hundred), bounded: the readers make room for
// them all at once, so that 100,000 entries are not copied over and over as
// their list grows, every copy into fresh pages. Untouched room costs no
// memory.
[[nodiscard]] size_t expectedImportEntries(uint64_t fileBytes);

// The entries of a text in the plain layout, or nothing. The text comes in
// pieces: more(buffer, room) puts up to room further bytes into buffer and
// gives how many, 0 at the end, or nothing when the text cannot be read on.
// The reader holds at most `window` bytes at once; a token or an entry longer
// than that is left to the full reader like anything else. Room is made for
// expectedEntries entries.
[[nodiscard]] std::optional<std::vector<dbEntry>> readPlainImport(
    const std::function<std::optional<size_t>(char* buffer, size_t room)>& more, size_t window,
    size_t expectedEntries);

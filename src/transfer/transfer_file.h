// SPDX-License-Identifier: MIT
// The export and import file: a JSON array of dbEntry objects with the members
// "Id", "Cpu", "Pmem", "Smem", "Nproc".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "transfer/atomic_write.h"
#include "settings/db_entry.h"

// The entries of an export, produced one at a time: calls visit(entry) for
// each, in order, until it returns false; a failure ends the export.
using EntrySource =
    std::function<Result<void>(const std::function<bool(const dbEntry&)>& visit)>;

// Writes the entries in the fixed layout (two-space indentation, "[]\n" when
// there are none) into a target opened beforehand (OutputTarget::open), as
// they come, never holding them. A file is replaced whole (see
// OutputTarget): a failure leaves the old one as it was. A target
// written as it stands (a pipe) gets nothing unless a first walk of the
// entries, that visits none, succeeds.
[[nodiscard]] Result<void> dumpDatabaseToTarget(OutputTarget& target, const EntrySource& entries);

// Reads the first JSON value of the file: an array of objects (null: empty),
// keys matched to the field names without regard to case (a later key wins),
// every value an integer that fits its field: Id from 0 to 2^32 - 1 and
// present in every entry, each limit -1 or above (a missing one is 0), Cpu
// and Nproc within 32 signed bits. An empty file fails with "EOF", a missing
// one with "open PATH: no such file or directory"; nothing is read past the
// first value. A regular file in the plain layout (plain_import.h) is read
// by the plain reader; any other file, or one the plain reader leaves, by the
// full JSON reader, which names the fault. The file is read in chunks (see ImportInput), so any kind of
// file works, a pipe too, and memory does not grow with its size.
[[nodiscard]] Result<std::vector<dbEntry>> resoteDataFromFile(const std::string& path);

// The export and import file: a JSON array of dbEntry objects with the members
// "Id", "Cpu", "Pmem", "Smem", "Nproc".
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "settings/db_entry.h"

// Writes entries in the fixed layout (two-space indentation, "[]\n" when
// empty), creating the file with mode 0666 before the umask or truncating it.
[[nodiscard]] Result<void> dumpDatabaseToFile(const std::string& path,
                                              std::span<const dbEntry> entries);

// Reads the first JSON value of the file: an array of objects (null: empty),
// keys matched to the field names without regard to case (a later key wins,
// a missing one is 0), every value an integer that fits its field. An empty
// file fails with "EOF", a missing one with "open PATH: no such file or
// directory"; nothing is read past the first value.
[[nodiscard]] Result<std::vector<dbEntry>> resoteDataFromFile(const std::string& path);

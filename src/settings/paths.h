// SPDX-License-Identifier: MIT
// Where the settings database, its lock file and the mark of an unfinished
// change live. The directory is handed down from the entry point, so tests
// run against a temporary directory.
#pragma once

#include <string>

struct StatePaths {
  std::string dir;

  // The data file of the settings database.
  [[nodiscard]] std::string db() const { return dir + "/limits.db"; }
  // The index file: the data file's path followed by ".idx".
  [[nodiscard]] std::string index() const { return db() + ".idx"; }
  // The lock file that keeps concurrent runs apart.
  [[nodiscard]] std::string lock() const { return dir + "/limits.lock"; }
  // The mark of a change of the facility that a run began and has not
  // finished (settings/unfinished_change.h); empty when none is.
  [[nodiscard]] std::string unfinished() const { return dir + "/limits.unfinished"; }
};

// SPDX-License-Identifier: MIT
// Where the settings database and its lock file live. The directory is handed
// down from the entry point, so tests run against a temporary directory.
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
};

// SPDX-License-Identifier: MIT
// Where the settings database, its lock file and the mark of an unfinished
// change live: a directory, and the file system it is reached through
// (larder/file_system.h), which holds the run's anchor of the directory and
// its open database. Both are handed down from the entry point, so tests run
// against a temporary directory and a file system of their own, which must
// outlive the paths.
#pragma once

#include <string>
#include <utility>

#include "larder/file_system.h"

struct StatePaths {
  StatePaths(std::string directory, larder::FileSystem& fileSystem)
      : dir(std::move(directory)), files_(&fileSystem) {}

  std::string dir;

  [[nodiscard]] larder::FileSystem& files() const { return *files_; }
  // The data file of the settings database.
  [[nodiscard]] std::string db() const { return dir + "/limits.db"; }
  // The index file: the data file's path followed by ".idx".
  [[nodiscard]] std::string index() const { return db() + ".idx"; }
  // The lock file that keeps concurrent runs apart.
  [[nodiscard]] std::string lock() const { return dir + "/limits.lock"; }
  // The mark of a change of the facility that a run began and has not
  // finished (settings/unfinished_change.h); empty when none is.
  [[nodiscard]] std::string unfinished() const { return dir + "/limits.unfinished"; }

 private:
  larder::FileSystem* files_;
};

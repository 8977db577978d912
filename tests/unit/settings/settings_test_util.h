// SPDX-License-Identifier: MIT
// A fresh state directory per test, removed afterwards, on a file system of
// the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/paths.h"
#include "settings/settings_db.h"
#include "stored_entries.h"
#include "test_files.h"

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    paths_.dir = tmp_.path();
  }

  static std::string readFile(const std::string& path) { return testfiles::readFile(path); }
  static void writeFile(const std::string& path, const std::string& bytes) {
    testfiles::writeFile(path, bytes);
  }
  // Every stored entry, as a reader sees them.
  static Result<std::vector<dbEntry>> storedEntries(const StatePaths& paths) {
    larder::FileSystem files;
    auto db = larderDBOpenForReading(StatePaths{paths.dir, files});
    if (!db) {
      return std::unexpected(db.error());
    }
    return allEntries(*db);
  }

  testfiles::TempDir tmp_{"settings-test"};
  larder::FileSystem files_;  // as one run of the tool has
  StatePaths paths_{"", files_};
};

// A fresh state directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/paths.h"
#include "settings/settings_db.h"

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    paths_.dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(paths_.dir); }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Every stored entry, as a reader sees them.
  static Result<std::vector<dbEntry>> storedEntries(const StatePaths& paths) {
    auto db = larderDBOpenForReading(paths.db());
    if (!db) {
      return std::unexpected(db.error());
    }
    return larderDBIterate(*db);
  }

  StatePaths paths_;
};

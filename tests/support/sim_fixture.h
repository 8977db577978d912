// SPDX-License-Identifier: MIT
// A fixture that gives each test a simulator of its own: a fresh temporary
// directory holding the state file and the call log, and no other WARD_SIM_*
// setting. Verbs read like what a test does to the facility.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_env.h"
#include "test_files.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path();
    state_ = dir_ + "/state";
    log_ = dir_ + "/calls";
    clearSimEnv();
    setenv("WARD_SIM_STATE", state_.c_str(), 1);
    setenv("WARD_SIM_LOG", log_.c_str(), 1);
  }

  void TearDown() override {
    clearSimEnv();
  }

  static void clearSimEnv() {
    for (const char* name : kSimVariables) {
      unsetenv(name);
    }
  }

  static void env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  void writeState(const std::string& text) { std::ofstream(state_, std::ios::binary) << text; }

  // The state file's text; "<none>" when there is no file.
  std::string stateText() const { return fileText(state_); }

  // The call log, one entry per line, and then empties it.
  std::vector<std::string> takeLog() {
    std::vector<std::string> lines = readCallLog(log_);
    std::filesystem::remove(log_);
    return lines;
  }

  static std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return "<none>";
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testfiles::TempDir tmp_{"ward-sim"};
  std::string dir_;
  std::string state_;
  std::string log_;
};

using Log = std::vector<std::string>;

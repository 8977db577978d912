// SPDX-License-Identifier: MIT
// What the tests share about the simulator and their data: the variables the
// simulator reads (a test clears them all, so that none leaks in from the
// environment or from the test before), its call log, and the golden files.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

// Every variable the facility simulator reads.
inline constexpr const char* kSimVariables[] = {
    "WARD_SIM_STATE",      "WARD_SIM_LOG",        "WARD_SIM_FAIL",     "WARD_SIM_FLAGS",
    "WARD_SIM_INIT_ERRNO", "WARD_SIM_NO_ERRTEXT", "WARD_SIM_VOLATILE", "WARD_SIM_API_VERSION",
    "WARD_SIM_KILL"};

// The simulator's call log at path: one call per line, none when there is no log.
inline std::vector<std::string> readCallLog(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testfiles::readFile(path));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

#ifdef WARD_TEST_DATA
// A golden file of tests/data: "e2e/list_default.json", "cli/usage_set.txt".
inline std::string golden(const std::string& name) {
  return testfiles::readFile(std::string(WARD_TEST_DATA) + "/" + name);
}
#endif

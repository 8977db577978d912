// SPDX-License-Identifier: MIT
// Whole command lines run in-process through run(), as main() runs them: a
// state directory of the test's own (mode 0700, owned by whoever runs the
// test, as the tool demands), the facility simulator on a state file and call
// log of the test's own, standard input from a file, output kept in memory,
// and for each run a file system of its own, as a process has, and the audit
// lines kept instead of sent to the machine's log.
//
// Texts of a test may name the test's directory as $T and the state
// directory as $S; both are replaced before use.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/dispatch.h"
#include "first_kinds.h"
#include "output/sink.h"
#include "sim_env.h"
#include "test_files.h"
#include "watched_files.h"

using Lines = std::vector<std::string>;

inline const Lines kNoCalls = {};

struct Outcome {
  std::string out;
  int status = -1;
};

class RunFixture : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSimVariables) {
      const char* value = getenv(name);
      savedEnv_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    ASSERT_FALSE(tmp_.path().empty());
    root_ = tmp_.path();
    ASSERT_EQ(mkdir(stateDir().c_str(), 0700), 0);
    setenv("WARD_SIM_STATE", (root_ + "/sim-state").c_str(), 1);
    setenv("WARD_SIM_LOG", (root_ + "/sim-log").c_str(), 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // Runs wardctl with args, standard input `input` and the simulator
  // settings of env ("NAME=value" each), which hold for this run only.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"wardctl"};
    for (const std::string& arg : args) {
      argv.push_back(expand(arg));
    }
    for (const std::string& setting : env) {
      const size_t eq = setting.find('=');
      setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
    const std::string inputPath = root_ + "/stdin";
    writeFile(inputPath, input);
    const int inputFd = open(inputPath.c_str(), O_RDONLY);
    Outcome outcome;
    {
      Sink out;
      larder::FileSystem files;
      outcome.status = ::run(argv, inputFd, out, stateDir(), Host{files, audit_});
      outcome.out = out.text();
    }
    close(inputFd);
    for (const std::string& setting : env) {
      unsetenv(setting.substr(0, setting.find('=')).c_str());
    }
    return outcome;
  }

  std::string expand(std::string text) const {
    for (const auto& [mark, path] : {std::pair{"$S", stateDir()}, std::pair{"$T", root_}}) {
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.replace(at, 2, path);
        at += path.size();
      }
    }
    return text;
  }


 public:
  static std::string readFile(const std::string& path) { return testfiles::readFile(path); }
  static void writeFile(const std::string& path, const std::string& text) {
    testfiles::writeFile(path, text);
  }


 protected:
  // The simulator's containers and sessions, as state-file lines.
  void facilityHolds(const std::string& lines) { writeFile(root_ + "/sim-state", lines); }
  std::string facilityState() const { return readFile(root_ + "/sim-state"); }
  // The facility calls since the last clearLog(), one per line.
  Lines log() const { return readCallLog(root_ + "/sim-log"); }
  void clearLog() { std::filesystem::remove(root_ + "/sim-log"); }

  std::string root() const { return root_; }
  // The audit lines of every run so far.
  const Lines& auditLines() const { return audit_.lines; }
  std::string stateDir() const { return root_ + "/state"; }

 private:
  testfiles::TempDir tmp_{"wardctl-run"};
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
  testfiles::KeptAudit audit_;  // the lines of every run so far
};

// One command of a table: what it is given, then what must come of it.
struct Step {
  Lines args{};
  std::string in{};                        // standard input
  Lines env{};                             // simulator settings for this run
  std::optional<std::string> facility{};   // the simulator's state before the run
  std::string out{};                       // the whole output
  int status = 0;
  bool outIsPrefix = false;                // out is only how the output begins
  std::optional<Lines> calls{};            // the facility calls of this run
  std::optional<std::string> holds{};      // the simulator's state after the run
  std::optional<std::pair<std::string, std::string>> file{};  // a file's path and text after it
};

// Commands run one after the other on one fresh state directory and facility.
struct Scenario {
  std::string name{};
  std::vector<std::pair<std::string, std::string>> files{};  // written before the first step
  std::vector<Step> steps{};
};

class RunTable : public RunFixture, public testing::WithParamInterface<Scenario> {};

// Failures name the scenario rather than dump its bytes.
inline void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

inline std::string scenarioName(const testing::TestParamInfo<Scenario>& info) {
  return info.param.name;
}


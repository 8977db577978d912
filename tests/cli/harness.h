// SPDX-License-Identifier: MIT
// A private machine for one end-to-end test: a temporary directory that holds
// the state directory, a passwd file and the simulator's state and call log.
// run() starts the built wardctl in a private mount namespace where that
// directory is /srv and that passwd file is /etc/passwd.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim_env.h"
#include "test_files.h"

struct RunResult {
  std::string out;
  int status = -1;
};

class WardctlTest : public testing::Test {
 public:
  static std::string readFile(const std::string& path) { return testfiles::readFile(path); }
  static void writeFile(const std::string& path, const std::string& text) {
    testfiles::writeFile(path, text);
  }

 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs wardctl with args, standard input `input`, and the simulator
  // settings of env ("NAME=value" each) on top of the state and log paths.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& env = {});
  // Runs the shell command `script` in the same private machine, with the
  // path of wardctl in $WARDCTL, standard input `input`, and both output
  // streams captured as run does.
  RunResult runShell(const std::string& script, const std::string& input = "",
                     const std::vector<std::string>& env = {});
  // Runs wardctl with standard output a pipe whose reader has gone away;
  // returns the exit status.
  int runIntoClosedPipe(const std::vector<std::string>& args);

  // The simulator's containers and sessions, as state-file lines.
  void facilityHolds(const std::string& stateLines);
  // The simulator's call log.
  std::vector<std::string> log() const;
  void addUser(const std::string& name, unsigned uid);

  std::string stateDir() const { return root_ + "/srv/ward-container"; }
  // From now on runs see /srv mounted read-only.
  void readOnlySrv() { readOnlySrv_ = true; }
  std::string root() const { return root_; }

 private:
  // Starts wardctl with the given standard output; returns its exit status.
  int start(const std::vector<std::string>& args, const std::string& input,
            const std::vector<std::string>& env, int outputFd);
  RunResult runShellOrCommand(const std::vector<std::string>& command, const std::string& input,
                              const std::vector<std::string>& env);
  // Starts command (a program and its arguments) the same way.
  int startCommand(const std::vector<std::string>& command, const std::string& input,
                   const std::vector<std::string>& env, int outputFd);

  std::optional<testfiles::TempDir> tmp_;  // made once the test is not skipped
  std::string root_;
  bool readOnlySrv_ = false;
};


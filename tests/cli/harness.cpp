// SPDX-License-Identifier: MIT
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Whether this process may make a private mount namespace and bind over /srv
// (root, with unshare allowed): asked once per test program.
const std::string& namespaceRefusal() {
  // An empty string means the tests can run; any other text is the reason SetUp gives for
  // skipping.
  static const std::string refusal = [] {
    if (geteuid() != 0) {
      return std::string("needs root to bind a private /srv and /etc/passwd");
    }
    // A trial with the same unshare options startCommand uses. The status is 0 only if the whole
    // command succeeded, so a missing unshare program also leads to a skip.
    const int status = std::system("unshare --mount --propagation private true >/dev/null 2>&1");
    return status == 0 ? std::string()
                       : std::string("needs mount namespaces: unshare --mount is not allowed here");
  }();
  return refusal;
}

// The build tree of the binary under test (the nearest folder above it that
// CMake configured) as a path below /srv, "" when it is elsewhere: the
// namespace's /srv would hide it, so it is bound back there.
const std::string& buildTreeBelowSrv() {
  static const std::string below = [] {
    std::error_code error;
    const fs::path binary = fs::canonical(WARDCTL_PATH, error);
    if (error) {
      return std::string();
    }
    fs::path tree = binary.parent_path();
    for (fs::path p = tree; p != p.root_path(); p = p.parent_path()) {
      if (fs::exists(p / "CMakeCache.txt", error)) {
        tree = p;
        break;
      }
    }
    const std::string path = tree.string();
    return path.starts_with("/srv/") ? path.substr(4) : std::string();
  }();
  return below;
}

}  // namespace

void WardctlTest::SetUp() {
  if (!namespaceRefusal().empty()) {
    // Returns from SetUp at once, so tmp_ and root_ stay unset; the test body is not run, but
    // TearDown still is.
    GTEST_SKIP() << namespaceRefusal();
  }
  tmp_.emplace("wardctl-e2e");
  // With an empty root_ the paths below would start at the host's own root, "/passwd" for one, so
  // set-up stops here.
  ASSERT_FALSE(tmp_->path().empty());
  root_ = tmp_->path();
  fs::create_directories(stateDir());
  writeFile(root_ + "/passwd",
            "root:x:0:0:root:/root:/bin/sh\n"
            "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
}

void WardctlTest::TearDown() { tmp_.reset(); }

void WardctlTest::addUser(const std::string& name, unsigned uid) {
  // Appends to the accounts SetUp wrote. The uid serves as group id too: ("web", 1000) gives
  // "web:x:1000:1000::/home/web:/bin/sh".
  std::ofstream(root_ + "/passwd", std::ios::app)
      << name << ":x:" << uid << ":" << uid << "::/home/" << name << ":/bin/sh\n";
}

void WardctlTest::facilityHolds(const std::string& stateLines) {
  // Replaces the whole state rather than adding to it; an empty string leaves no containers.
  writeFile(root_ + "/sim-state", stateLines);
}

std::vector<std::string> WardctlTest::log() const { return readCallLog(root_ + "/sim-log"); }

RunResult WardctlTest::run(const std::vector<std::string>& args, const std::string& input,
                           const std::vector<std::string>& env) {
  std::vector<std::string> command = {WARDCTL_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return runShellOrCommand(command, input, env);
}

RunResult WardctlTest::runShell(const std::string& script, const std::string& input,
                                const std::vector<std::string>& env) {
  std::vector<std::string> withPath = env;
  // The script reaches the program under test as "$WARDCTL".
  withPath.push_back(std::string("WARDCTL=") + WARDCTL_PATH);
  return runShellOrCommand({"sh", "-c", script}, input, withPath);
}

RunResult WardctlTest::runShellOrCommand(const std::vector<std::string>& command,
                                         const std::string& input,
                                         const std::vector<std::string>& env) {
  const std::string outputPath = root_ + "/stdout";
  // A file rather than a pipe: the output is read only after the command has ended, and a full
  // pipe would block it forever. O_TRUNC drops what an earlier run left.
  const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  RunResult result;
  result.status = startCommand(command, input, env, out);
  close(out);
  result.out = readFile(outputPath);
  return result;
}

int WardctlTest::runIntoClosedPipe(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  // Closed before the fork, so no process holds the read end and the command's first write already
  // meets a broken pipe.
  close(fds[0]);
  const int status = start(args, "", {}, fds[1]);
  close(fds[1]);
  return status;
}

int WardctlTest::start(const std::vector<std::string>& args, const std::string& input,
                       const std::vector<std::string>& env, int outputFd) {
  std::vector<std::string> command = {WARDCTL_PATH};
  command.insert(command.end(), args.begin(), args.end());
  return startCommand(command, input, env, outputFd);
}

int WardctlTest::startCommand(const std::vector<std::string>& command, const std::string& input,
                              const std::vector<std::string>& env, int outputFd) {
  const std::string inputPath = root_ + "/stdin";
  writeFile(inputPath, input);

  // The namespace sees the test's directory as /srv and its passwd file as
  // /etc/passwd; nothing on the host is touched. A build tree below /srv is
  // bound into the test's /srv at its own path first, and goes along.
  std::string script =
      "keep=$1; shift; { [ -z \"$keep\" ] || { mkdir -p \"$0/srv$keep\" && "
      "mount --bind \"/srv$keep\" \"$0/srv$keep\"; }; } && "
      "mount --rbind \"$0/srv\" /srv && mount --bind \"$0/passwd\" /etc/passwd";
  if (readOnlySrv_) {
    script += " && mount -o remount,bind,ro /srv";
  }
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   script + " && exec \"$@\"", root_, buildTreeBelowSrv()};
  argv.insert(argv.end(), command.begin(), command.end());

  std::vector<std::string> envp = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "WARD_SIM_STATE=" + root_ + "/sim-state",
                                   "WARD_SIM_LOG=" + root_ + "/sim-log"};
  envp.insert(envp.end(), env.begin(), env.end());

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inputPath.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(outputFd, 1);
    dup2(outputFd, 2);  // anything on standard error would show up in the comparison
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : envp) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    execvpe("unshare", cargv.data(), cenv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

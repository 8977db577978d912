// SPDX-License-Identifier: MIT
// One table of what the facility's libraries do, run against whichever
// facility this program is linked with: the simulator (on a state file), or
// the kernel facility on stand-in v1 and v2 trees of plain files in a
// temporary directory, and on a real systemd host (the test VM) against its
// user slices. The kernel build adds what only it has: the files it
// writes, the missing controllers, the systemd host, followers of container 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facility/kiln_c.h"
#include "../support/facility_lists.h"

namespace fs = std::filesystem;

namespace {

// One container's limits in the order the tables below write them. 0 means unlimited: the kernel
// test expects it as -1 in the v1 files and as max in the v2 ones. A negative cpu or swap is
// refused with EINVAL.
struct Limits {
  int32_t cpu;
  int64_t pmem;
  int64_t swap;
  int32_t nproc;
  bool operator==(const Limits&) const = default;
};

// gtest finds this operator through the type's namespace and prints a failed comparison with it,
// also for limits inside pairs and vectors.
std::ostream& operator<<(std::ostream& out, const Limits& l) {
  return out << "{" << l.cpu << " " << l.pmem << " " << l.swap << " " << l.nproc << "}";
}

// A file that cannot be opened reads as "", so a comparison with the expected text fails instead
// of throwing. Only the tests of the kernel build call it, hence maybe_unused.
[[maybe_unused]] std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The stream is a temporary, so the file is written and closed before
// the function returns.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A session of its own: a leader and one more process, both waiting.
struct LiveSession {
  pid_t leader = -1;
  pid_t member = -1;
  // The member is a grandchild of the test, so its pid has to come back through the pipe. The
  // leader writes it after setsid and the second fork; once the read returns, the session exists
  // and holds both processes.
  LiveSession() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      return;
    }
    leader = fork();
    if (leader == 0) {
      // A freshly forked child leads no process group, so setsid succeeds and the session id
      // becomes the leader's pid. The tests compare wss_id with that pid. It has to come before
      // the second fork, so that the member inherits the new session.
      setsid();
      const pid_t child = fork();
      if (child == 0) {
        pause();
        // _exit and not exit: the copy of the test program must not run its exit handlers or flush
        // buffers inherited from the parent.
        _exit(0);
      }
      (void)!write(pipe_fds[1], &child, sizeof child);
      pause();
      _exit(0);
    }
    // With the test's own write end still open, the read below would wait forever if the leader
    // ended before forking.
    close(pipe_fds[1]);
    (void)!read(pipe_fds[0], &member, sizeof member);
    close(pipe_fds[0]);
  }
  ~LiveSession() {
    kill(member, SIGKILL);
    kill(leader, SIGKILL);
    // Only the leader is a child of the test. The member is the leader's child, so waitpid could
    // not collect it here.
    waitpid(leader, nullptr, 0);
  }
};

// Where the table runs: "sim", "v1", "v2" or "systemd" (the host's own).
class Behaviour : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ward-behaviour-" + std::to_string(getpid()) + "-" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (GetParam() == "systemd") {
      // The host's own systemd: only in the test VM, which asks for it.
      if (std::getenv("WARD_BEHAVIOUR_REAL_SYSTEMD") == nullptr) {
        GTEST_SKIP() << "runs only where WARD_BEHAVIOUR_REAL_SYSTEMD is set (the test VM)";
      }
      unsetenv("WARD_KERNEL_TEST_ROOT");
      unsetenv("WARD_KERNEL_TEST_BASE");
      return;
    }
    if (GetParam() == "sim") {
      for (const char* name : {"WARD_SIM_FLAGS", "WARD_SIM_INIT_ERRNO", "WARD_SIM_FAIL",
                               "WARD_SIM_LOG", "WARD_SIM_VOLATILE", "WARD_SIM_NO_ERRTEXT"}) {
        unsetenv(name);
      }
      setenv("WARD_SIM_STATE", (dir_ / "state").c_str(), 1);
      return;
    }
    // A stand-in for "/": the mount table, the hierarchies and /run.
    setenv("WARD_KERNEL_TEST_ROOT", dir_.c_str(), 1);
    setenv("WARD_KERNEL_TEST_BASE", "ward-t", 1);
    fs::create_directories(dir_ / "run");
    if (GetParam() == "v1") {
      mountTable({"cpu,cpuacct", "memory", "pids"});
      put(dir_ / "cg/memory/memory.memsw.limit_in_bytes", "9223372036854771712\n");
    } else {
      put(dir_ / "proc/self/mountinfo",
          "40 1 0:44 / /cg/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n");
      put(dir_ / "cg/unified/cgroup.controllers", "cpuset cpu io memory pids\n");
      put(dir_ / "cg/unified/cgroup.subtree_control", "\n");
    }
  }

  void TearDown() override {
    if (GetParam() == "systemd" && !IsSkipped()) {  // every container goes, as destroy-all does
      if (libward* h = open()) {
        std::vector<std::pair<uint32_t, Limits>> all;
        get(h, 0xFFFFFFFFu, all);
        for (const auto& [id, limits] : all) {
          kiln_delete(h, id);
        }
        kiln_free(h);
      }
    }
    unsetenv("WARD_KERNEL_TEST_ROOT");
    unsetenv("WARD_KERNEL_TEST_BASE");
    unsetenv("WARD_SIM_STATE");
    fs::remove_all(dir_);
  }

  // Writes one mount line for each entry and makes its directory, named after the first option:
  // "cpu,cpuacct" as first entry gives mount 30, device 0:30, at /cg/cpu. The table is replaced as
  // a whole, so a later call with fewer controllers unmounts the rest, though their directories
  // stay.
  void mountTable(const std::vector<std::string>& controllers) {
    std::string table = "22 1 0:21 / /proc rw - proc proc rw\n";
    int n = 30;
    for (const std::string& options : controllers) {
      const std::string name = options.substr(0, options.find(','));
      table += std::to_string(n) + " 25 0:" + std::to_string(n) + " / /cg/" + name +
               " rw,nosuid - cgroup cgroup rw," + options + "\n";
      fs::create_directories(dir_ / "cg" / name);
      ++n;
    }
    put(dir_ / "proc/self/mountinfo", table);
  }

  bool kernel() const { return GetParam() != "sim"; }

  // The directory of group id in the hierarchy of controller (v1), or the
  // unified one (v2).
  fs::path group(const std::string& controller, uint32_t id) const {
    // group("memory", 1000) is cg/memory/ward-t/1000 on v1 and cg/unified/ward-t/1000 on v2, where
    // the controller makes no difference.
    return dir_ / "cg" / (GetParam() == "v1" ? controller : "unified") / "ward-t" /
           std::to_string(id);
  }

  // errno is cleared before the call and saved straight after it, because later library calls may
  // change it. When the handle is null, text(initErrno_) gives the reason. The caller releases the
  // handle with kiln_free.
  libward* open() {
    uint32_t flags = 0;
    errno = 0;
    libward* handle = kiln_init(&flags);
    initErrno_ = errno;
    return handle;
  }

  // The description belongs to the caller, so it is copied and freed; free accepts the null that
  // "(none)" stands for.
  std::string text(int code) {
    char* text = kiln_get_errno_description(code);
    std::string copy = text != nullptr ? text : "(none)";
    free(text);
    return copy;
  }

  int set(libward* h, uint32_t id, const Limits& l) {
    libward_settings s{};
    s.ward_cpu = l.cpu;
    s.ward_memory_phy = l.pmem;
    s.ward_swap = l.swap;
    s.ward_nproc = l.nproc;
    return kiln_set_limits(h, id, &s);
  }

  int get(libward* h, uint32_t id, std::vector<std::pair<uint32_t, Limits>>& out) {
    out.clear();
    const FacilityList<ward_user_stat> read = facilityLimits(h, id);
    for (const ward_user_stat& s : read.records) {
      EXPECT_EQ(s.wus_rid, s.wus_id);
      const libward_settings& l = s.wus_limits;
      out.push_back({s.wus_id, Limits{l.ward_cpu, l.ward_memory_phy, l.ward_swap, l.ward_nproc}});
    }
    return read.code;
  }

  std::vector<ward_session_info> sessions(libward* h, int id) {
    const FacilityList<ward_session_info> read = facilitySessions(h, id);
    EXPECT_EQ(read.code, 0);
    return read.records;
  }

  // Puts a live session into container uid: as the PAM module would (its
  // processes in the group's cgroup.procs), or as a session record of the
  // simulator's state file.
  void enter(uint32_t uid, const LiveSession& s) {
    if (kernel()) {
      std::ofstream(group("pids", uid) / "cgroup.procs")
          << s.leader << "\n" << s.member << "\n";
      // The stand-in's /proc, which the facility reads as it reads the
      // stand-in's mount table: "PID (COMM) STATE PPID PGRP SESSION ...".
      for (const pid_t pid : {s.leader, s.member}) {
        put(dir_ / "proc" / std::to_string(pid) / "stat",
            std::to_string(pid) + " (a (b) c) S 1 " + std::to_string(s.leader) + " " +
                std::to_string(s.leader) + " 0 -1\n");
      }
    } else {
      std::ofstream(dir_ / "state", std::ios::app)
          << "session " << uid << " " << uid << " " << s.leader << " 0 2 " << s.leader << "\n";
    }
  }

  fs::path dir_;
  int initErrno_ = 0;
};

TEST_P(Behaviour, SetGetAndDeleteFollowTheTable) {
  using All = std::vector<std::pair<uint32_t, Limits>>;
  enum Op { Set, Delete };
  struct Row {
    const char* what;
    Op op;
    uint32_t id;
    Limits in;
    int code;
    All after;  // every container, in the facility's order
  };
  const Limits def{100, 2147483648, 2147483648, 16};
  const Limits a{20, 67108864, 0, 5};
  const Limits b{250, 1073741824, 536870912, 0};
  const Limits none{0, 0, 0, 0};
  const Row rows[] = {
      {"default container", Set, 0, def, 0, {{0, def}}},
      {"a new container", Set, 1000, a, 0, {{0, def}, {1000, a}}},
      {"another, unlimited", Set, 1001, none, 0, {{0, def}, {1000, a}, {1001, none}}},
      {"an update in place", Set, 1000, b, 0, {{0, def}, {1000, b}, {1001, none}}},
      {"a negative cpu", Set, 1002, {-1, 0, 0, 0}, EINVAL, {{0, def}, {1000, b}, {1001, none}}},
      {"a negative swap", Set, 1000, {1, 1, -1, 1}, EINVAL, {{0, def}, {1000, b}, {1001, none}}},
      {"a delete", Delete, 1001, {}, 0, {{0, def}, {1000, b}}},
      {"a delete of none", Delete, 1001, {}, ENOENT, {{0, def}, {1000, b}}},
      {"a uid above the int range", Set, 4000000000u, a, 0, {{0, def}, {1000, b}, {4000000000u, a}}},
  };
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.op == Set ? set(h, row.id, row.in) : kiln_delete(h, row.id), row.code);
    All all;
    ASSERT_EQ(get(h, 0xFFFFFFFFu, all), 0);
    EXPECT_EQ(all, row.after);
    for (const auto& [id, limits] : row.after) {
      All one;
      ASSERT_EQ(get(h, id, one), 0);
      EXPECT_EQ(one, (All{{id, limits}}));
    }
  }
  All none_;
  // A deleted container is none of its own. Where every user follows
  // container 0 without a group of their own (systemd's template of user
  // slices), the facility says that the user follows it.
  const int deleted = get(h, 1001, none_);
  if (GetParam() == "systemd") {
    EXPECT_EQ(text(deleted), "no container of its own: the user follows container 0");
  } else {
    EXPECT_EQ(deleted, ENOENT);
  }
  EXPECT_EQ(text(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(text(EINVAL), std::strerror(EINVAL));
  kiln_free(h);
  // What one handle changed, the next one sees.
  h = open();
  ASSERT_NE(h, nullptr);
  All all;
  ASSERT_EQ(get(h, 0xFFFFFFFFu, all), 0);
  EXPECT_EQ(all.size(), 3u);
  kiln_free(h);
}

TEST_P(Behaviour, SessionsAreReportedByContainerWithTheirLeader) {
  if (GetParam() == "systemd") {
    GTEST_SKIP() << "logind's sessions come from real logins: the VM's su test checks them";
  }
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 1000, {10, 0, 0, 0}), 0);
  ASSERT_EQ(set(h, 1001, {10, 0, 0, 0}), 0);
  EXPECT_TRUE(sessions(h, -1).empty());
  LiveSession one;
  LiveSession two;
  ASSERT_GT(one.member, 0);
  ASSERT_GT(two.member, 0);
  enter(1000, one);
  enter(1001, two);
  for (const auto& [id, uid, leader] : {std::tuple{1000, 1000u, one.leader},
                                        std::tuple{1001, 1001u, two.leader}}) {
    const auto found = sessions(h, id);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].wss_uid, uid);
    EXPECT_EQ(found[0].wss_id, static_cast<uint32_t>(leader));
    EXPECT_EQ(found[0].wss_flags, 0u);
    EXPECT_EQ(found[0].wss_nproc, 2u);
    EXPECT_EQ(found[0].wss_pid, leader);
  }
  EXPECT_EQ(sessions(h, -1).size(), 2u);
  EXPECT_TRUE(sessions(h, 1002).empty());
  kiln_free(h);
}

#ifdef WARD_TEST_KERNEL

INSTANTIATE_TEST_SUITE_P(Kernel, Behaviour, testing::Values("v1", "v2", "systemd"));

using KernelFacility = Behaviour;

TEST_P(KernelFacility, WritesEachLimitToTheKernelsFile) {
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 1000, {20, 67108864, 33554432, 5}), 0);
  ASSERT_EQ(set(h, 1001, {0, 0, 0, 0}), 0);
  struct File {
    const char* controller;
    const char* name;
    uint32_t id;
    const char* v1;  // null: v2 only
    const char* v2;
  };
  const File files[] = {
      {"cpu", "cpu.cfs_quota_us", 1000, "20000", nullptr},
      {"cpu", "cpu.max", 1000, nullptr, "20000 100000"},
      {"memory", "memory.limit_in_bytes", 1000, "67108864", nullptr},
      {"memory", "memory.memsw.limit_in_bytes", 1000, "100663296", nullptr},  // memory + swap
      {"memory", "memory.max", 1000, nullptr, "67108864"},
      {"memory", "memory.swap.max", 1000, nullptr, "33554432"},
      {"pids", "pids.max", 1000, "5", "5"},
      // A new group holds the period and no limits already: nothing to write
      // (a stand-in's file not written is missing).
      {"cpu", "cpu.cfs_period_us", 1000, "", nullptr},
      {"cpu", "cpu.cfs_quota_us", 1001, "", nullptr},
      {"cpu", "cpu.max", 1001, nullptr, ""},
      {"memory", "memory.limit_in_bytes", 1001, "", nullptr},
      {"memory", "memory.memsw.limit_in_bytes", 1001, "", nullptr},
      {"memory", "memory.max", 1001, nullptr, ""},
      {"memory", "memory.swap.max", 1001, nullptr, ""},
      {"pids", "pids.max", 1001, "", ""},
  };
  for (const File& f : files) {
    const char* want = GetParam() == "v1" ? f.v1 : f.v2;
    if (want != nullptr) {
      const fs::path path = group(f.controller, f.id) / f.name;
      EXPECT_EQ(fs::exists(path), *want != 0) << f.name << " of " << f.id;
      EXPECT_EQ(slurp(path), want) << f.name << " of " << f.id;
    }
  }
  if (GetParam() == "v2") {
    // Enabled top down: the root offers them to BASE, BASE to its groups.
    EXPECT_EQ(slurp(dir_ / "cg/unified/cgroup.subtree_control"), "+cpu +memory +pids");
    EXPECT_EQ(slurp(dir_ / "cg/unified/ward-t/cgroup.subtree_control"), "+cpu +memory +pids");
  }
  // The kernel is the truth: what its files hold is what is read back.
  put(group("pids", 1000) / "pids.max", "7\n");
  std::vector<std::pair<uint32_t, Limits>> one;
  ASSERT_EQ(get(h, 1000, one), 0);
  EXPECT_EQ(one[0].second, (Limits{20, 67108864, 33554432, 7}));
  kiln_free(h);
}

TEST_P(KernelFacility, InitNamesWhatIsMissingAndRefusesASystemdHost) {
  if (GetParam() == "v1") {
    mountTable({"cpu", "memory"});
    EXPECT_EQ(open(), nullptr);
    EXPECT_NE(text(initErrno_).find("controller pids not found"), std::string::npos)
        << text(initErrno_);
    mountTable({"cpu", "memory", "pids"});
    fs::remove(dir_ / "cg/memory/memory.memsw.limit_in_bytes");
    EXPECT_EQ(open(), nullptr);
    EXPECT_NE(text(initErrno_).find("no swap accounts"), std::string::npos) << text(initErrno_);
    put(dir_ / "cg/memory/memory.memsw.limit_in_bytes", "-1\n");
  } else {
    put(dir_ / "cg/unified/cgroup.controllers", "cpu io pids\n");
    EXPECT_EQ(open(), nullptr);
    EXPECT_NE(text(initErrno_).find("controller memory not found"), std::string::npos)
        << text(initErrno_);
    put(dir_ / "cg/unified/cgroup.controllers", "cpu memory pids\n");
  }
  fs::create_directories(dir_ / "run/systemd/system");
  EXPECT_EQ(open(), nullptr);
  EXPECT_NE(text(initErrno_).find("run by systemd"), std::string::npos) << text(initErrno_);
  // The tree file counts only when it is root's, which only root can make:
  // for anyone else the checks of its content would never be reached.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make an /etc/wardctl/kernel-tree of root's";
  }
  // Handed a delegated group, it works below it and nowhere else.
  put(dir_ / "etc/wardctl/kernel-tree", "../escape\n");
  EXPECT_EQ(open(), nullptr);
  EXPECT_NE(text(initErrno_).find("kernel-tree"), std::string::npos) << text(initErrno_);
  put(dir_ / "etc/wardctl/kernel-tree", "wardctl.service/tree\n");
  chmod((dir_ / "etc/wardctl/kernel-tree").c_str(), 0644);
  const std::string first = GetParam() == "v1" ? "cpu" : "unified";
  fs::create_directories(dir_ / "cg" / first / "wardctl.service/tree");
  if (GetParam() == "v1") {
    for (const char* c : {"memory", "pids"}) {
      fs::create_directories(dir_ / "cg" / c / "wardctl.service/tree");
    }
  }
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  EXPECT_EQ(set(h, 1000, {10, 0, 0, 0}), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "cg" / first / "wardctl.service/tree/ward-t/1000"));
  EXPECT_FALSE(fs::exists(dir_ / "cg" / first / "ward-t"));
  kiln_free(h);
}

TEST_P(KernelFacility, AGroupWithoutItsOwnLimitsFollowsContainerZero) {
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  const Limits before{100, 1073741824, 1073741824, 16};
  const Limits after{50, 536870912, 268435456, 8};
  ASSERT_EQ(set(h, 0, before), 0);
  // A login made group 2000 (as the PAM module does): no marker of its own.
  for (const char* c : {"cpu", "memory", "pids"}) {
    // On v2 the three paths are the same directory, and creating it again does nothing.
    fs::create_directories(group(c, 2000));
  }
  // The second set of container 0 is what hands its limits on to group 2000, whose pids.max did
  // not exist until then.
  ASSERT_EQ(set(h, 0, after), 0);
  std::vector<std::pair<uint32_t, Limits>> list;
  ASSERT_EQ(get(h, 0xFFFFFFFFu, list), 0);
  EXPECT_EQ(list.size(), 1u);  // followers are not containers
  EXPECT_EQ(get(h, 2000, list), ENOENT);
  EXPECT_EQ(slurp(group("pids", 2000) / "pids.max"), "8");  // it followed
  // Set explicitly, it is a container of its own and no longer follows.
  ASSERT_EQ(set(h, 2000, {10, 0, 0, 0}), 0);
  // Container 0 goes back to nproc 16, which a follower would take over; 2000 must keep its own 0.
  ASSERT_EQ(set(h, 0, before), 0);
  ASSERT_EQ(get(h, 2000, list), 0);
  EXPECT_EQ(list[0].second, (Limits{10, 0, 0, 0}));
  // Deleted while it has processes, it follows container 0 again instead of
  // leaving them unlimited; deleted when empty, its groups go.
  put(group("pids", 2000) / "cgroup.procs", "1\n");
  ASSERT_EQ(kiln_delete(h, 2000), 0);
  EXPECT_EQ(get(h, 2000, list), ENOENT);
  // 16 is container 0's present nproc, from `before`, not the 8 that the group followed earlier.
  EXPECT_EQ(slurp(group("pids", 2000) / "pids.max"), "16");
  ASSERT_EQ(set(h, 2000, {10, 0, 0, 0}), 0);
  // Without the file the group counts as empty, so this delete removes it where the previous one
  // kept it.
  fs::remove(group("pids", 2000) / "cgroup.procs");
  ASSERT_EQ(kiln_delete(h, 2000), 0);
  EXPECT_FALSE(fs::exists(group("pids", 2000)));
  kiln_free(h);
}

TEST_P(KernelFacility, ASessionWhoseLeaderIsGoneHasNoLeaderPid) {
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 1000, {10, 0, 0, 0}), 0);
  LiveSession s;
  ASSERT_GT(s.member, 0);
  enter(1000, s);
  kill(s.leader, SIGKILL);
  waitpid(s.leader, nullptr, 0);
  fs::remove_all(dir_ / "proc" / std::to_string(s.leader));
  const auto found = sessions(h, 1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].wss_id, static_cast<uint32_t>(s.leader));
  EXPECT_EQ(found[0].wss_nproc, 1u);
  EXPECT_EQ(found[0].wss_pid, -1);
  kiln_free(h);
}

// Only a hierarchy's root mount counts: a bind mount of one of its groups,
// listed first, would put every group below that one.
TEST_P(KernelFacility, ABindMountOfAGroupIsNoHierarchy) {
  const std::string type = GetParam() == "v1" ? "cgroup cgroup rw,pids" : "cgroup2 cgroup2 rw";
  const std::string table = slurp(dir_ / "proc/self/mountinfo");
  put(dir_ / "proc/self/mountinfo", "60 25 0:30 /ward-t/61001 /cg/bind rw - " + type + "\n" + table);
  fs::create_directories(dir_ / "cg/bind");
  put(dir_ / "cg/bind/cgroup.controllers", "cpu memory pids\n");
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 61010, {10, 0, 0, 0}), 0);
  EXPECT_TRUE(fs::is_directory(group("pids", 61010)));
  EXPECT_FALSE(fs::exists(dir_ / "cg/bind/ward-t"));
  kiln_free(h);
}

// Values are written as the kernel keeps them, so that climits reads back
// what was set: memory in whole pages (never 0, which would kill every
// process of the group at once and read as no limit), and a task limit above
// what the kernel can count (pids.max takes nothing above 4194304) as none.
TEST_P(KernelFacility, WritesEachValueAsTheKernelKeepsIt) {
  const int64_t page = sysconf(_SC_PAGESIZE);
  const bool v1 = GetParam() == "v1";
  struct Row {
    const char* what;
    Limits in;
    std::string mem, swap, pids;  // the files; v1's swap file holds memory + swap
    Limits back;
  };
  const int64_t odd = 250 * page + 1;  // not a whole number of pages
  const Row rows[] = {
      {"one byte", {0, 1, 0, 0}, std::to_string(page), "", "", {0, page, 0, 0}},
      {"just under a page", {0, page - 1, 0, 0}, std::to_string(page), "", "", {0, page, 0, 0}},
      {"pages and a byte", {0, odd, 1, 0}, std::to_string(250 * page),
       std::to_string(v1 ? 251 * page : page), "", {0, 250 * page, page, 0}},
      {"the most tasks there are", {0, 0, 0, 4194304}, "", "", "4194304", {0, 0, 0, 4194304}},
      {"more tasks than there can be", {0, 0, 0, 4194305}, "", "", "", {0, 0, 0, 0}},
      {"the largest nproc", {0, 0, 0, 2147483647}, "", "", "", {0, 0, 0, 0}},
  };
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  uint32_t id = 3000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(set(h, id, row.in), 0);
    EXPECT_EQ(slurp(group("memory", id) / (v1 ? "memory.limit_in_bytes" : "memory.max")), row.mem);
    EXPECT_EQ(slurp(group("memory", id) / (v1 ? "memory.memsw.limit_in_bytes" : "memory.swap.max")),
              row.swap);
    EXPECT_EQ(slurp(group("pids", id) / "pids.max"), row.pids);
    std::vector<std::pair<uint32_t, Limits>> one;
    ASSERT_EQ(get(h, id, one), 0);
    EXPECT_EQ(one[0].second, row.back);
    ++id;
  }
  // A limit of 0 in the kernel's files (never written by the facility) is
  // the smallest limit there is, not none.
  put(group("memory", 3000) / (v1 ? "memory.limit_in_bytes" : "memory.max"), "0\n");
  put(group("pids", 3000) / "pids.max", "0\n");
  std::vector<std::pair<uint32_t, Limits>> one;
  ASSERT_EQ(get(h, 3000, one), 0);
  EXPECT_EQ(one[0].second, (Limits{0, 1, 0, 1}));
  kiln_free(h);
}

// What a group holds, read from its files as the kernel would show them: a
// stand-in file never written holds the kernel's default, no limit.
Limits held(const fs::path& cpu, const fs::path& mem, const fs::path& pids, bool v1) {
  auto value = [](const fs::path& file) -> int64_t {
    const std::string text = fs::exists(file) ? slurp(file) : "";
    if (text.empty() || text == "max" || text == "-1" || text.starts_with("max ")) {
      return 0;
    }
    return std::stoll(text);
  };
  Limits l{};
  l.cpu = static_cast<int32_t>(value(cpu / (v1 ? "cpu.cfs_quota_us" : "cpu.max")) / 1000);
  l.pmem = value(mem / (v1 ? "memory.limit_in_bytes" : "memory.max"));
  const int64_t swap = value(mem / (v1 ? "memory.memsw.limit_in_bytes" : "memory.swap.max"));
  l.swap = v1 && swap > 0 ? swap - l.pmem : swap;
  l.nproc = static_cast<int32_t>(value(pids / "pids.max"));
  return l;
}

TEST_P(KernelFacility, RemovingEveryContainerLeavesNoStaleLimitsWhateverTheOrder) {
  const Limits zero{100, 1073741824, 1073741824, 16};
  const Limits own{20, 67108864, 0, 5};
  const Limits none{0, 0, 0, 0};
  for (const std::vector<uint32_t>& order : {std::vector<uint32_t>{0, 1000}, {1000, 0}}) {
    SCOPED_TRACE(order[0]);
    libward* h = open();
    ASSERT_NE(h, nullptr) << text(initErrno_);
    ASSERT_EQ(set(h, 0, zero), 0);
    for (const char* c : {"cpu", "memory", "pids"}) {  // a login's group: a follower
      fs::create_directories(group(c, 2000));
    }
    ASSERT_EQ(set(h, 0, zero), 0);
    ASSERT_EQ(set(h, 1000, own), 0);
    for (const uint32_t id : {2000u, 1000u}) {
      put(group("pids", id) / "cgroup.procs", "1\n");  // both have processes
    }
    auto limitsOf = [&](uint32_t id) {
      return held(group("cpu", id), group("memory", id), group("pids", id), GetParam() == "v1");
    };
    ASSERT_EQ(limitsOf(2000), zero);
    ASSERT_EQ(kiln_delete(h, order[0]), 0);
    // Between the two: container 1000 gone follows container 0; container 0
    // gone leaves its followers with nothing to follow.
    if (order[0] == 1000) {
      EXPECT_EQ(limitsOf(1000), zero);
      EXPECT_EQ(limitsOf(2000), zero);
    } else {
      EXPECT_EQ(limitsOf(2000), none);
      EXPECT_EQ(limitsOf(1000), own);
    }
    ASSERT_EQ(kiln_delete(h, order[1]), 0);
    std::vector<std::pair<uint32_t, Limits>> all;
    ASSERT_EQ(get(h, 0xFFFFFFFFu, all), 0);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(limitsOf(1000), none);
    EXPECT_EQ(limitsOf(2000), none);
    kiln_free(h);
    for (const char* c : {"cpu", "memory", "pids"}) {
      fs::remove_all(dir_ / "cg" / (GetParam() == "v1" ? c : "unified") / "ward-t");
    }
    fs::remove_all(dir_ / "run/ward-t");
  }
}

// A refused call changes nothing: every group it had written gets back what
// it held. A stand-in refuses a write where its file is a directory (the
// process limit, written last, so that the others must be rolled back).
TEST_P(KernelFacility, ARefusedChangeLeavesEveryGroupAsItWas) {
  const bool v1 = GetParam() == "v1";
  const Limits zero{100, 1073741824, 1073741824, 16};
  const Limits own{73, 67108864, 0, 5};
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 0, zero), 0);
  for (const uint32_t id : {2000u, 2001u, 2002u}) {  // followers, as logins make them
    for (const char* c : {"cpu", "memory", "pids"}) {
      fs::create_directories(group(c, id));
    }
  }
  ASSERT_EQ(set(h, 0, zero), 0);
  ASSERT_EQ(set(h, 1000, own), 0);
  auto limitsOf = [&](uint32_t id) {
    return held(group("cpu", id), group("memory", id), group("pids", id), v1);
  };
  // Follower 2001 refuses its new process limit: container 0 and the
  // follower before it keep the old limits, and so does 2001's cpu.
  fs::remove(group("pids", 2001) / "pids.max");
  fs::create_directories(group("pids", 2001) / "pids.max");
  EXPECT_EQ(set(h, 0, {50, 536870912, 268435456, 8}), EISDIR);
  for (const uint32_t id : {0u, 2000u, 2002u}) {
    EXPECT_EQ(limitsOf(id), zero) << id;
  }
  const Limits refusing = held(group("cpu", 2001), group("memory", 2001), dir_ / "none", v1);
  EXPECT_EQ(refusing.cpu, zero.cpu);
  EXPECT_EQ(refusing.pmem, zero.pmem);
  std::vector<std::pair<uint32_t, Limits>> one;
  ASSERT_EQ(get(h, 0, one), 0);
  EXPECT_EQ(one[0].second, zero);
  fs::remove_all(group("pids", 2001) / "pids.max");
  // A delete refused while the container still has processes: its cpu
  // quota stays its own, and it stays a container of its own.
  put(group("pids", 1000) / "cgroup.procs", "1\n");
  fs::remove(group("pids", 1000) / "pids.max");
  fs::create_directories(group("pids", 1000) / "pids.max");
  EXPECT_EQ(kiln_delete(h, 1000), EISDIR);
  ASSERT_EQ(get(h, 1000, one), 0);
  EXPECT_EQ(limitsOf(1000).cpu, 73);
  EXPECT_EQ(limitsOf(1000).pmem, 67108864);
  // A set refused for the container itself: it keeps what it held.
  EXPECT_EQ(set(h, 1000, {10, 33554432, 0, 4}), EISDIR);
  EXPECT_EQ(limitsOf(1000).cpu, 73);
  EXPECT_EQ(limitsOf(1000).pmem, 67108864);
  kiln_free(h);
}

// A set of container 0 killed part-way leaves some followers with the old
// limits and some with the new; the next set of container 0 (which apply-all
// makes too) finishes the job. The kill lands at a count of control-file
// writes: at the first, early among the followers, half-way and near the end.
TEST_P(KernelFacility, ASetOfContainerZeroKilledPartWayIsRepairedByTheNext) {
  const Limits before{100, 1073741824, 1073741824, 16};
  const Limits after{50, 536870912, 268435456, 8};
  const bool v1 = GetParam() == "v1";
  libward* h = open();
  ASSERT_NE(h, nullptr) << text(initErrno_);
  ASSERT_EQ(set(h, 0, before), 0);
  constexpr uint32_t kFollowers = 1000;
  for (uint32_t id = 10000; id < 10000 + kFollowers; ++id) {
    for (const char* c : {"cpu", "memory", "pids"}) {
      fs::create_directories(group(c, id));
    }
  }
  ASSERT_EQ(set(h, 0, before), 0);
  // Each follower takes a write per limit file that changes (4 or 5 on v1,
  // 4 on v2), so the last moment is past half of 1,000 followers' writes.
  const std::vector<int> moments = {1, 9, 2000, 3990};
  for (size_t round = 0; round < moments.size(); ++round) {
    SCOPED_TRACE(moments[round]);
    const Limits next = round % 2 == 0 ? after : before;
    const Limits other = round % 2 == 0 ? before : after;
    ASSERT_EQ(set(h, 0, other), 0);
    const pid_t child = fork();
    if (child == 0) {
      setenv("WARD_KERNEL_TEST_KILL_AT", std::to_string(moments[round]).c_str(), 1);
      libward* mine = open();
      _exit(mine != nullptr && set(mine, 0, next) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the change ended before its kill";
    int changed = 0;
    for (uint32_t id = 10000; id < 10000 + kFollowers; ++id) {
      changed += held(group("cpu", id), group("memory", id), group("pids", id), v1) == next;
    }
    ASSERT_LT(changed, static_cast<int>(kFollowers)) << "no follower was left behind";
    ASSERT_EQ(set(h, 0, next), 0);
    for (uint32_t id = 10000; id < 10000 + kFollowers; ++id) {
      ASSERT_EQ(held(group("cpu", id), group("memory", id), group("pids", id), v1), next) << id;
    }
  }
  kiln_free(h);
}

// gtest keeps parameterised suites by the name given to TEST_P. KernelFacility is only an alias of
// Behaviour, yet needs this instantiation of its own, or its tests would not run.
INSTANTIATE_TEST_SUITE_P(Kernel, KernelFacility, testing::Values("v1", "v2"));

#else

// The simulator build runs the shared table only, once.
INSTANTIATE_TEST_SUITE_P(Simulator, Behaviour, testing::Values("sim"));

#endif

}  // namespace

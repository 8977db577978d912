// SPDX-License-Identifier: MIT
// One group's sample, on a directory of plain files laid out as a v2 group,
// and a sample of many such groups.
#include "kernel/top/sample.h"
#include "kernel/top/group_files.h"
#include "kernel/top/sampler.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kf::top {
namespace {

class GroupSample : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wardctl-top-sample-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    for (const auto& [file, text] : std::map<std::string, std::string>{
             {"cgroup.procs", "4242\n"},
             {"cpu.max", "20000 100000\n"},
             {"cpu.stat", "usage_usec 500\nnr_periods 4\nnr_throttled 2\nthrottled_usec 900\n"},
             {"memory.max", "67108864\n"},
             {"memory.swap.max", "max\n"},
             {"memory.current", "1048576\n"},
             {"memory.swap.current", "0\n"},
             {"memory.events", "low 0\nhigh 0\nmax 9\noom 1\noom_kill 1\n"},
             {"pids.max", "5\n"},
             {"pids.current", "5\n"},
             {"pids.events", "max 3\n"}}) {
      write(file, text);
    }
    files_ = groupFiles();
    dialect_ = v2Dialect();
    layout_ = Layout{true, false, dialect_.get(), files_.get()};
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& file, const std::string& text) { std::ofstream(dir_ + "/" + file) << text; }
  void remove(const std::string& file) { std::filesystem::remove(dir_ + "/" + file); }

  int read(Reading& out) {
    Group group;
    group.unified = true;
    group.dirs[0] = Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readGroup(group, layout_, Want{}, out);
  }

  std::string dir_;
  std::unique_ptr<ControlFiles> files_;
  std::unique_ptr<Dialect> dialect_;
  Layout layout_;
};

TEST_F(GroupSample, ReadsTheLimitsAsTheFacilityDoesAndTheCounters) {
  Reading r;
  ASSERT_EQ(read(r), 0);
  ASSERT_TRUE(r.limits);
  EXPECT_EQ(r.limits->cpu, 20);
  EXPECT_EQ(r.limits->pmem, 67108864);
  EXPECT_EQ(r.limits->swap, 0);  // max: none
  EXPECT_EQ(r.limits->nproc, 5);
  EXPECT_EQ(r.counters.memHits, 9);
  EXPECT_EQ(r.counters.oomKills, 1);
  EXPECT_EQ(r.counters.forksRefused, 3);
  EXPECT_EQ(r.counters.throttledUsec, 900);
}

TEST_F(GroupSample, AFileTheGroupLacksIsAbsentAndAControllerThatIsOffNoLimit) {
  // A user slice without the cpu controller: no cpu.max, core cpu.stat only.
  remove("cpu.max");
  write("cpu.stat", "usage_usec 500\n");
  remove("pids.events");
  Reading r;
  ASSERT_EQ(read(r), 0);
  ASSERT_TRUE(r.limits);
  EXPECT_EQ(r.limits->cpu, 0);
  EXPECT_EQ(r.limits->pmem, 67108864);
  EXPECT_EQ(r.counters.cpuUsec, 500);
  EXPECT_EQ(r.counters.throttled, std::nullopt);
  EXPECT_EQ(r.counters.forksRefused, std::nullopt);
}

TEST_F(GroupSample, RefusedForksAreSummedOverTheSubtreeWhereTheKernelCountsThemWhereTheyFailed) {
  // A kernel without pids.events.local counts a refused fork in the session
  // it was tried in, not in the slice whose limit refused it.
  std::filesystem::create_directories(dir_ + "/session-3.scope/inner");
  write("session-3.scope/pids.events", "max 2\n");
  write("session-3.scope/inner/pids.events", "max 1\n");
  write("session-3.scope/cgroup.procs", "");
  Reading r;
  ASSERT_EQ(read(r), 0);
  EXPECT_EQ(r.counters.forksRefused, 3 + 2 + 1);
  // A kernel that counts them where the limit is says so by this file.
  write("pids.events.local", "max 0\n");
  ASSERT_EQ(read(r), 0);
  EXPECT_EQ(r.counters.forksRefused, 3);
}

TEST_F(GroupSample, AGroupThatVanishesWhileItIsReadIsSkipped) {
  Group group;
  group.unified = true;
  group.dirs[0] = Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The user logged out between the listing and the reading.
  std::filesystem::remove_all(dir_);
  Reading r;
  EXPECT_EQ(readGroup(group, layout_, Want{}, r), ENOENT);
}

// Members 1 to 5,000, every one of them the fixture's group, but for every
// seventh, which vanished since the listing; one container with no group.
class ManyGroups final : public GroupList {
 public:
  ManyGroups(const std::string& dir, const Layout& layout) : dir_(dir) { layout_ = layout; }
  int members(std::vector<Member>& out) override {
    out.clear();
    for (uint32_t uid = 1; uid <= 5000; ++uid) {
      out.push_back(Member{uid, uid % 2 == 0});
    }
    return 0;
  }
  int open(const Member& member, unsigned, Group& out) const override {
    if (member.uid % 7 == 0) {
      return ENOENT;
    }
    out.unified = true;
    out.dirs[0] = Fd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return out.dirs[0].valid() ? 0 : errno;
  }
  void groupless(std::vector<Reading>& out) override {
    Reading zero;
    zero.own = true;
    out.push_back(zero);
  }
  const char* name() const override { return "many"; }

 private:
  std::string dir_;
};

TEST_F(GroupSample, ALargeSampleHoldsEveryGroupOnceInTheOrderOfUids) {
  write("pids.events.local", "max 0\n");
  ManyGroups list(dir_, layout_);
  Sample sample;
  ASSERT_EQ(takeSample(list, Want{}, sample), 0);
  ASSERT_EQ(sample.readings.size(), 1 + 5000 - 5000 / 7);
  EXPECT_EQ(sample.readings[0].uid, 0u);
  EXPECT_FALSE(sample.readings[0].limits);
  uint32_t last = 0;
  for (const Reading& r : std::span(sample.readings).subspan(1)) {
    EXPECT_GT(r.uid, last);
    EXPECT_NE(r.uid % 7, 0u);
    EXPECT_EQ(r.own, r.uid % 2 == 0);
    EXPECT_EQ(r.counters.oomKills, 1);
    EXPECT_TRUE(r.limits);
    last = r.uid;
  }
  EXPECT_EQ(last, 5000u);
}

}  // namespace
}  // namespace kf::top

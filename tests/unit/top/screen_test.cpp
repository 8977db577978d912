// SPDX-License-Identifier: MIT
// The live view's keys and screens.
#include "kernel/top/screen.h"

#include <gtest/gtest.h>

namespace kf::top {
namespace {

std::vector<Row> rows() {
  std::vector<Row> out(30);
  for (uint32_t i = 0; i < out.size(); ++i) {
    Row& r = out[i];
    r.uid = 1000 + i;
    r.user = "user" + std::to_string(i);
    r.limits = Limits{50, 1 << 30, 0, 100};
    r.cpuPercent = static_cast<double>(i);
    r.counters.memory = int64_t{30 - i} << 20;
    r.counters.tasks = 1;
  }
  out[7].user = "a-very-long-user-name-that-does-not-fit\x1b[31m";
  out[7].newKills = 1;
  return out;
}

// The uid of the first row a state shows of rows().
uint32_t first(const LiveState& state) {
  const auto all = rows();
  return shown(all, state).front()->uid;
}
size_t count(const LiveState& state) {
  const auto all = rows();
  return shown(all, state).size();
}

void type(LiveState& state, std::string_view keys) {
  for (const char key : keys) {
    press(state, key);
  }
}

size_t width(const std::string& line) {
  size_t n = 0;
  for (const char c : line) {
    n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }
  return n;
}

TEST(Screen, FitsA80By24TerminalWithTheSortedRowsFirst) {
  LiveState state;
  const auto all = rows();
  const std::vector<const Row*> visible = shown(all, state);
  const auto lines = screenLines(visible, state, Screen{80, 24}, "cgroup v1", all.size(), 1);
  ASSERT_EQ(lines.size(), 24u);
  for (const std::string& line : lines) {
    EXPECT_LE(width(line), 80u) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
  EXPECT_EQ(lines[0], "wardctl-top  cgroup v1  30 containers, 1 at or near a limit  every 1.0 s");
  EXPECT_NE(lines[2].find("vCPU%"), std::string::npos) << lines[2];
  EXPECT_TRUE(lines[3].starts_with(" 1029 user29")) << lines[3];
  // 24 lines: title, state, header, 20 rows, the prompt line.
  EXPECT_TRUE(lines[22].starts_with(" 1010 ")) << lines[22];
}

TEST(Screen, KeysSortFilterAndPickTheUsersNearALimit) {
  LiveState state;
  type(state, "m");
  EXPECT_EQ(first(state), 1000u);  // the most memory of its limit
  type(state, "f");
  EXPECT_EQ(first(state), 1007u);  // the one fault
  type(state, "r");
  EXPECT_NE(first(state), 1007u);
  type(state, "rn");
  EXPECT_EQ(first(state), 1007u);  // "a-very-..." first by name
  type(state, "><");
  EXPECT_EQ(state.sort, Key::kUser);

  type(state, "uuser2\r");
  EXPECT_EQ(state.filter, "user2");
  EXPECT_EQ(count(state), 11u);  // user2, user20..user29
  type(state, "u\x7f\x7f\x7f\x7f\x7f\r");
  EXPECT_EQ(state.filter, "");
  type(state, "uxyz\x1b");  // Escape keeps the filter as it was
  EXPECT_EQ(state.filter, "");

  type(state, "l");
  ASSERT_EQ(count(state), 1u);
  EXPECT_EQ(first(state), 1007u);

  EXPECT_FALSE(press(state, 'd'));
  type(state, "0.01");
  EXPECT_FALSE(press(state, '\r'));  // refused
  EXPECT_EQ(state.interval, 1);
  EXPECT_NE(state.message.find("0.1 to 3600"), std::string::npos);
  type(state, "d2.5");
  EXPECT_TRUE(press(state, '\r'));
  EXPECT_EQ(state.interval, 2.5);

  EXPECT_FALSE(state.quit);
  type(state, "q");
  EXPECT_TRUE(state.quit);
}

TEST(Screen, ANameIsCutAndCleanedAndAWideTerminalGivesItRoom) {
  LiveState state;
  state.sort = Key::kUser;
  const auto all = rows();
  const auto lines = screenLines(shown(all, state), state, Screen{80, 24}, "systemd", 30, 1);
  EXPECT_TRUE(lines[3].starts_with(" 1007 a-very-lon+ ")) << lines[3];
  const auto wide = screenLines(shown(all, state), state, Screen{160, 10}, "systemd", 30, 1);
  ASSERT_EQ(wide.size(), 10u);
  EXPECT_NE(wide[3].find("a-very-long-user-name-that-does-not-fit?[31m"), std::string::npos) << wide[3];
}

}  // namespace
}  // namespace kf::top

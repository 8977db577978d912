// SPDX-License-Identifier: MIT
// The systemd back end's names for placement: the unit a process came from,
// read from its group's path, and the scope it goes into.
#include "kernel/systemd/placement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Placement, OriginUnitIsTheFirstUnitBelowTheSlices) {
  struct Row {
    const char* group;
    const char* unit;
  };
  const Row rows[] = {
      {"/system.slice/php8.2-fpm.service", "php8.2-fpm.service"},
      {"/system.slice/a.service/sub", "a.service"},
      {"/system.slice/system-getty.slice/getty@tty1.service", "getty@tty1.service"},
      {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
      {"/system.slice/_cgroup.x.service", "cgroup.x.service"},  // systemd's escape
      {"/init.scope", "init.scope"},
      {"/", ""},
      {"/system.slice", ""},
      {"/lxc/c1", ""},                  // no unit's group
      {"/system.slice/a b.service", ""},  // no unit name
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kf::sd::originUnit(row.group), row.unit) << row.group;
  }
}

TEST(Placement, ScopeNamesArePlainUnitNamesOfUidAndUnit) {
  EXPECT_EQ(kf::sd::scopeName(1000, ""), "wardctl-1000.scope");
  EXPECT_EQ(kf::sd::scopeName(1000, "pool.service"), "wardctl-1000-pool.service.scope");
  // '@' would make it a template's instance.
  EXPECT_EQ(kf::sd::scopeName(1001, "user@1001.service"), "wardctl-1001-user\\x401001.service.scope");
  const std::string longName = std::string(250, 'a') + ".service";
  const std::string scope = kf::sd::scopeName(7, longName);
  EXPECT_EQ(scope.size(), std::string("wardctl-7-h0123456789abcdef.scope").size()) << scope;
  EXPECT_TRUE(scope.starts_with("wardctl-7-h")) << scope;
  EXPECT_NE(scope, kf::sd::scopeName(7, std::string(251, 'a') + ".service"));
}

TEST(Placement, PlainGroupPathsOnly) {
  for (const char* good : {"/", "/system.slice/a.service", "/a:b/c"}) {
    EXPECT_TRUE(kf::sd::plainGroupPath(good)) << good;
  }
  for (const char* bad : {"", "system.slice", "/a//b", "/a/../b", "/.", "/a/"}) {
    EXPECT_FALSE(kf::sd::plainGroupPath(bad)) << bad;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "limits/audit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The part of the line that says what the run changed.
std::string changes(const AuditTrail& trail) {
  std::string line;
  trail.appendTo(line);
  return line;
}

TEST(AuditTrail, SaysPerContainerWhichStoredLimitsChangedAndNothingForTheSameValues) {
  AuditTrail trail;
  trail.stored({1000, 50, -1, -1, -1}, {1000, 50, -1, -1, -1});
  EXPECT_TRUE(trail.empty());
  EXPECT_EQ(changes(trail), "");
  trail.stored({0, -1, -1, -1, -1}, {1000, 100, 1073741824, -1, 20});
  trail.storedRemoved(7);
  EXPECT_FALSE(trail.empty());
  EXPECT_EQ(changes(trail), " stored=[1000 cpu -1->100 pmem -1->1073741824 nproc -1->20; 7 removed]");
}

TEST(AuditTrail, ListsTheFacilitysContainersAndCountsThemBeyondTen) {
  AuditTrail few;
  few.facilitySet(0);
  few.facilitySet(1000);
  few.facilityRemoved(5);
  EXPECT_EQ(changes(few), " facility=[set 0 1000; removed 5]");

  AuditTrail many;
  for (uint32_t id = 1; id <= AuditTrail::kListed + 1; ++id) {
    many.facilityRemoved(id);
    many.stored({id, -1, -1, -1, -1}, {id, 5, -1, -1, -1});
  }
  many.facilitySet(3);
  EXPECT_EQ(changes(many), " stored=[11 containers] facility=[set 3; removed 11 containers]");

  AuditTrail imported;
  imported.storedReplaced(3);
  EXPECT_EQ(changes(imported), " stored=[replaced: 3 entries imported]");
}

TEST(AuditLine, PutsTheChangesBetweenTheCommandAndItsOutcome) {
  const std::string args[] = {"wardctl", "set", "--wardid", "1000", "--cpu", "5\n"};
  AuditTrail trail;
  trail.facilitySet(1000);
  const std::string line = auditLine({args, false}, trail, "it\\failed");
  const std::string tail = " command=set --wardid 1000 --cpu 5\\x0a facility=[set 1000] "
                           "result=failed: it\\x5cfailed";
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

}  // namespace

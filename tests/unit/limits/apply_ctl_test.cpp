// SPDX-License-Identifier: MIT
#include "limits/apply_ctl.h"

#include <gtest/gtest.h>

#include "larder/db.h"
#include "settings/record_codec.h"
#include "settings/settings_db.h"
#include "sim_fixture.h"

namespace {

// apply-all in-process against a simulator of its own (SimTest), on a state
// directory beside it.
using ApplyAll = SimTest;

// A value whose Id differs from its key (a database written by hand or
// damaged) must not make a stored container look unstored: apply-all removes
// only containers that no stored entry names.
// A value that holds another container than its key names is damage: the
// run stops before the facility is changed at all.
TEST_F(ApplyAll, AValueOfAnotherContainerIsDamageAndChangesNothing) {
  larder::FileSystem files;
  const StatePaths paths{dir_, files};
  {
    auto db = larder::Db::Open(files, paths.db());
    ASSERT_TRUE(db);
    const std::pair<uint32_t, dbEntry> stored[] = {
        {0, {0, 100, 2147483648, 2147483648, 16}},
        {1, {3000, 9, -1, -1, -1}},  // key 1 holds the entry of container 3000
        {1000, {1000, 7, -1, -1, -1}},
    };
    for (const auto& [key, entry] : stored) {
      ASSERT_TRUE((*db)->Set(KeyToBinary(key), ValToBinary(entry)));
    }
    ASSERT_TRUE((*db)->Close());
  }
  writeState("container 0 1 1 1 1\ncontainer 1000 1 1 1 1\ncontainer 3000 1 1 1 1\n"
             "container 5 1 1 1 1\n");
  AuditTrail trail;
  auto applied = applyAllCtl(paths, cliFlags{}, true, trail);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message,
            "damaged database " + paths.db() + ": value of container 1 holds container 3000");
  EXPECT_EQ(takeLog(), (Log{"init", "free"}));
}

}  // namespace

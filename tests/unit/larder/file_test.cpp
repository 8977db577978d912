// SPDX-License-Identifier: MIT
// The file layer under another process that works on the same directory.
#include "larder/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>

#include "larder/db.h"
#include "watched_files.h"

namespace larder {
namespace {

namespace fs = std::filesystem;

// Makes every file the engine is about to create just before it does, as a
// second process opening the same new database at the same moment would.
class CreatedMeanwhile : public testfiles::WatchedFileSystem {
 public:
  int before(const testfiles::FileEvent& event) const override {
    if (event.op == testfiles::FileOp::Create) {
      std::ofstream(std::string(event.path));
    }
    return 0;
  }
};

TEST(FileRace, AFileMadeByAnotherProcessMeanwhileIsOpenedAsItStands) {
  char pattern[] = "/tmp/larder-file-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  {
    CreatedMeanwhile other;
    auto file = File::open(other, dir + "/plain", O_RDWR | O_CREAT, 0600);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_FALSE(file->created());
    auto db = Db::Open(other, dir + "/limits.db");
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_TRUE((*db)->Close());
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace larder

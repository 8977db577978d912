// SPDX-License-Identifier: MIT
// replace killed at every moment: after each of its steps, on both of its
// paths (new values left appended, new values moved to the start of the data
// file), and after each of its changes to the file system, the database holds
// exactly the old or exactly the new content.
#include "larder/replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "larder/db.h"
#include "test_files.h"

namespace larder {
namespace {

using Content = std::map<std::string, std::string>;

// n keys with values of the given tag, the same key names for every tag.
Content contentOf(int n, char tag) {
  Content content;
  for (int i = 0; i < n; ++i) {
    content["key" + std::to_string(i)] = std::string(12, tag) + std::to_string(i);
  }
  return content;
}

int killAtStep = 0;

// Kills the process right after its nth change to the file system.
class KillAfterChange : public FileHooks {
 public:
  explicit KillAfterChange(int n) : left_(n) {}
  void after(const FileEvent&) override {
    if (--left_ == 0) {
      raise(SIGKILL);
    }
  }

 private:
  int left_;
};

class ReplaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    path_ = tmp_.path() + "/limits.db";
  }

  void store(const Content& content) {
    auto db = Db::Open(path_);
    ASSERT_TRUE(db) << db.error().message;
    for (const auto& [key, value] : content) {
      ASSERT_TRUE((*db)->Set(key, value));
    }
    ASSERT_TRUE((*db)->Close());
  }

  // The content as a reader sees it; a key "!" with the error when it cannot.
  Content read() {
    OpenConfig config;
    config.ReadOnly = true;
    auto db = Db::Open(path_, &config);
    if (!db) {
      return {{"!", db.error().message}};
    }
    Content content;
    auto walked = (*db)->forEach([&](std::string_view key, Result<std::string_view> value) {
      content[std::string(key)] = value ? std::string(*value) : "!" + value.error().message;
      return true;
    });
    (void)(*db)->Close();
    if (!walked) {
      return {{"!", walked.error().message}};
    }
    return content;
  }

  // Runs replace with content in a child process that kills itself after
  // step killStep, or after its killChange-th change to the file system (0:
  // never); gives its wait status.
  int replaceInChild(const Content& content, int killStep, int killChange = 0) {
    const pid_t child = fork();
    if (child == 0) {
      killAtStep = killStep;
      setReplaceStepHookForTesting([](ReplaceStep at) {
        if (static_cast<int>(at) == killAtStep) {
          raise(SIGKILL);
        }
      });
      static KillAfterChange killer(killChange);
      if (killChange > 0) {
        setFileHooksForTesting(&killer);
      }
      const auto done = replace(
          path_,
          [&](const ContentSink& add) -> Result<void> {
            for (const auto& [key, value] : content) {
              if (auto added = add(key, value); !added) {
                return added;
              }
            }
            return {};
          },
          OpenConfig{});
      _exit(done ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  testfiles::TempDir tmp_{"larder-replace"};
  std::string path_;
};

TEST_F(ReplaceTest, AKilledReplaceLeavesTheOldOrTheNewContentAtEveryStep) {
  struct Case {
    const char* name;
    Content old;
    Content fresh;
    int lastStep;  // the values move to the start of the data file when they fit there
  };
  const Case cases[] = {
      {"new values stay appended", contentOf(200, 'a'), contentOf(2000, 'b'),
       static_cast<int>(ReplaceStep::DirectorySynced)},
      {"new values move to the start", contentOf(3000, 'a'), contentOf(1000, 'b'),
       static_cast<int>(ReplaceStep::DataFileCut)},
  };
  for (const Case& c : cases) {
    store(c.old);
    const std::string data = testfiles::readFile(path_);
    const std::string index = testfiles::readFile(path_ + ".idx");
    for (int step = 1; step <= c.lastStep; ++step) {
      const int status = replaceInChild(c.fresh, step);
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": step " << step << " was not reached";
      const bool renamed = step >= static_cast<int>(ReplaceStep::IndexRenamed);
      EXPECT_EQ(read(), renamed ? c.fresh : c.old) << c.name << ", killed after step " << step;
      testfiles::writeFile(path_, data);
      testfiles::writeFile(path_ + ".idx", index);
    }
    // A step past the last is never reached: the replace finishes.
    const int status = replaceInChild(c.fresh, c.lastStep + 1);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    EXPECT_EQ(read(), c.fresh) << c.name;
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".idx");
  }
}

// Between two changes the files are as the first left them, so a kill after
// each change in turn is every state a killed replace can leave.
TEST_F(ReplaceTest, AKilledReplaceLeavesTheOldOrTheNewContentAfterEveryChange) {
  const Content old = contentOf(3000, 'a');
  const Content fresh = contentOf(1000, 'b');
  store(old);
  const std::string data = testfiles::readFile(path_);
  const std::string index = testfiles::readFile(path_ + ".idx");
  int changes = 1;
  for (;; ++changes) {
    ASSERT_LT(changes, 1000) << "the replace never finished";
    const int status = replaceInChild(fresh, 0, changes);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(read(), fresh);
      break;
    }
    const Content now = read();
    EXPECT_TRUE(now == old || now == fresh) << "killed after change " << changes;
    testfiles::writeFile(path_, data);
    testfiles::writeFile(path_ + ".idx", index);
  }
  // Both switches of the move to the start: values, syncs, two new indexes,
  // their syncs and renames, the cut.
  EXPECT_GT(changes, 12);
}

}  // namespace
}  // namespace larder

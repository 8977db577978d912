// SPDX-License-Identifier: MIT
// replace killed at every moment: after each of its changes to the file
// system, on both of its paths (new values left appended, new values moved to
// the start of the data file), the database holds exactly the old or exactly
// the new content.
#include "larder/replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "larder/db.h"
#include "test_files.h"
#include "watched_files.h"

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

// Kills the process right after its nth change through it (0: never), and
// tells the parent over the pipe `tell`, one byte per change as it is made,
// what the change was: 'r' the rename of a new index over the old one, 't' a
// truncation, '.' anything else.
class KillAfterChange : public testfiles::WatchedFileSystem {
 public:
  KillAfterChange(int n, int tell, std::string index)
      : left_(n), tell_(tell), index_(std::move(index)) {}
  void after(const testfiles::FileEvent& event) const override {
    using testfiles::FileOp;
    const char what = event.op == FileOp::Rename && event.target == index_ ? 'r'
                      : event.op == FileOp::Truncate                       ? 't'
                                                                           : '.';
    if (::write(tell_, &what, 1) != 1) {
      _exit(2);  // in the child: the parent sees neither a kill nor success
    }
    if (--left_ == 0) {
      raise(SIGKILL);
    }
  }

 private:
  mutable int left_;
  int tell_;
  std::string index_;
};

// How a replace in a child process ended: its wait status and the changes it
// made, as KillAfterChange tells them.
struct ChildRun {
  int status = 0;
  std::string changes;
};

class ReplaceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    path_ = tmp_.path() + "/limits.db";
  }

  void store(const Content& content) {
    auto db = Db::Open(files_, path_);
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
    auto db = Db::Open(files_, path_, &config);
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

  // Runs replace with content in a child process that kills itself after its
  // killChange-th change to the file system (0: never).
  ChildRun replaceInChild(const Content& content, int killChange) {
    int tell[2];
    EXPECT_EQ(::pipe(tell), 0);
    const pid_t child = fork();
    if (child == 0) {
      ::close(tell[0]);
      KillAfterChange killer(killChange, tell[1], path_ + ".idx");
      const auto done = replace(
          killer, path_,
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
    ::close(tell[1]);
    ChildRun run;
    char buffer[256];
    for (ssize_t n; (n = ::read(tell[0], buffer, sizeof buffer)) > 0;) {
      run.changes.append(buffer, static_cast<size_t>(n));
    }
    ::close(tell[0]);
    waitpid(child, &run.status, 0);
    return run;
  }

  testfiles::TempDir tmp_{"larder-replace"};
  FileSystem files_;
  std::string path_;
};

// Between two changes the files are as the first left them, so a kill after
// each change in turn is every state a killed replace can leave: until the new
// index is renamed over the old one the database holds exactly the old
// content, from then on exactly the new, on both paths of replace.
TEST_F(ReplaceTest, AKilledReplaceLeavesTheOldContentBeforeTheRenameAndTheNewAfter) {
  struct Case {
    const char* name;
    Content old;
    Content fresh;
    // A replace whose new values fit in the dead bytes before them moves them
    // to the start of the data file: a second index, and the file cut.
    size_t renames;
    bool cut;
  };
  const Case cases[] = {
      {"new values stay appended", contentOf(200, 'a'), contentOf(2000, 'b'), 1, false},
      {"new values move to the start", contentOf(3000, 'a'), contentOf(1000, 'b'), 2, true},
  };
  for (const Case& c : cases) {
    store(c.old);
    const std::string data = testfiles::readFile(path_);
    const std::string index = testfiles::readFile(path_ + ".idx");
    for (int changes = 1;; ++changes) {
      ASSERT_LT(changes, 1000) << c.name << ": the replace never finished";
      const ChildRun run = replaceInChild(c.fresh, changes);
      if (WIFEXITED(run.status)) {
        ASSERT_EQ(WEXITSTATUS(run.status), 0) << c.name;
        EXPECT_EQ(read(), c.fresh) << c.name;
        EXPECT_EQ(std::ranges::count(run.changes, 'r'), c.renames) << c.name << ": " << run.changes;
        EXPECT_EQ(run.changes.contains('t'), c.cut) << c.name << ": " << run.changes;
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(run.status)) << c.name;
      ASSERT_EQ(run.changes.size(), static_cast<size_t>(changes)) << c.name;
      const bool renamed = run.changes.contains('r');
      EXPECT_EQ(read(), renamed ? c.fresh : c.old)
          << c.name << ", killed after change " << changes << " (" << run.changes << ")";
      testfiles::writeFile(path_, data);
      testfiles::writeFile(path_ + ".idx", index);
    }
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".idx");
  }
}

}  // namespace
}  // namespace larder

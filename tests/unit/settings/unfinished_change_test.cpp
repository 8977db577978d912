// SPDX-License-Identifier: MIT
#include "settings/unfinished_change.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

const UnfinishedChange kTwoPrior{
    ChangeKind::Entries,
    {{1000, true, {1000, 200, -1, 0, 16}}, {7, false, {}}},
};

// The bytes on disk, pinned: a mark written by one version is read by the next.
TEST(UnfinishedChange, BytesArePinned) {
  std::string expected("WUC1E\0\0\0\2", 9);
  expected += std::string("\0\0\x03\xE8\1", 5);
  expected += std::string("\0\0\0\0\0\0\0\xC8", 8);
  expected += std::string(8, '\xFF');
  expected += std::string(8, '\0');
  expected += std::string("\0\0\0\0\0\0\0\x10", 8);
  expected += std::string("\0\0\0\7\0", 5) + std::string(32, '\0');
  const std::string bytes = encodeUnfinished(kTwoPrior);
  ASSERT_EQ(bytes.size(), expected.size() + 8);
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(decodeUnfinished(bytes), kTwoPrior);
  EXPECT_EQ(decodeUnfinished(encodeUnfinished({ChangeKind::All, {}})),
            (UnfinishedChange{ChangeKind::All, {}}));
}

// A torn write or a damaged byte never reads as another change: every
// prefix and every changed byte fails.
TEST(UnfinishedChange, APrefixOrAChangedByteDoesNotRead) {
  const std::string bytes = encodeUnfinished(kTwoPrior);
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(decodeUnfinished(bytes.substr(0, size))) << size;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_FALSE(decodeUnfinished(changed)) << at;
  }
}

// The file: empty means nothing is unfinished; a mark that does not read is
// an unfinished change of unknown extent, finished by applying everything.
TEST(UnfinishedChange, TheMarkFileIsSetReadAndCleared) {
  const testfiles::TempDir dir("ward-mark");
  larder::FileSystem files;
  const StatePaths paths{dir.path(), files};
  {
    auto mark = ChangeMark::open(paths);
    ASSERT_TRUE(mark) << mark.error().message;
    EXPECT_FALSE(mark->marked());
    EXPECT_EQ(mark->read().value(), std::nullopt);
    ASSERT_TRUE(mark->set(kTwoPrior));
  }
  auto mark = ChangeMark::open(paths);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->marked());
  EXPECT_EQ(mark->read().value(), kTwoPrior);
  ASSERT_TRUE(mark->clear());
  EXPECT_EQ(testfiles::readFile(paths.unfinished()), "");
  testfiles::writeFile(paths.unfinished(), "WUC1S");
  EXPECT_EQ(mark->read().value(), (UnfinishedChange{ChangeKind::Sync, {}}));
}

}  // namespace

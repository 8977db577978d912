// The index record's bytes written out by hand, so that a swapped or
// misplaced field in the encoder or the replay cannot pass by agreeing with
// itself. The records are those of a first `set` of container 1000 on an
// empty database: the default container's 87-byte value at data offset 0,
// then container 1000's 86-byte value at offset 87.
#include <gtest/gtest.h>

#include <string>

#include "larder/index_log.h"

namespace larder {
namespace {

using namespace std::string_literals;

const std::string kKey0 = "\x00\x00\x00\x00"s;
const std::string kKey1000 = "\x00\x00\x03\xe8"s;

// version, operation, position, length, time, key length, key
const std::string kRecord0 =
    "\x00" "\x00" "\x00\x00\x00\x00" "\x00\x00\x00\x57" "\x65\xa1\xb2\xc3" "\x00\x04"
    "\x00\x00\x00\x00"s;
const std::string kRecord1000 =
    "\x00" "\x00" "\x00\x00\x00\x57" "\x00\x00\x00\x56" "\x65\xa1\xb2\xc4" "\x00\x04"
    "\x00\x00\x03\xe8"s;

TEST(IndexRecord, EncoderWritesTheSetRecordByteForByte) {
  std::string out;
  appendRecord(out, kOpSet, 87, 86, 0x65a1b2c4, kKey1000);
  EXPECT_EQ(out, kRecord1000);
  ASSERT_EQ(out.size(), 20u);
}

TEST(IndexRecord, ReplayReadsPositionLengthAndKeyBack) {
  const Replayed replayed = replayIndex(kRecord0 + kRecord1000);
  EXPECT_FALSE(replayed.damagedAt) << replayed.damage;
  EXPECT_EQ(replayed.wholeBytes, 40u);
  ASSERT_EQ(replayed.index.size(), 2u);

  const Cmd* dflt = replayed.index.find(kKey0);
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->Seek, 0u);
  EXPECT_EQ(dflt->Size, 87u);
  EXPECT_EQ(dflt->KeySeek, 0u);

  const Cmd* own = replayed.index.find(kKey1000);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Seek, 87u);
  EXPECT_EQ(own->Size, 86u);
  EXPECT_EQ(own->KeySeek, 20u);
}

}  // namespace
}  // namespace larder

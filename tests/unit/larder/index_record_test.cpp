// SPDX-License-Identifier: MIT
// The index record's bytes written out by hand, so that a swapped or
// misplaced field in the encoder or the replay cannot pass by agreeing with
// itself. The records are those of a first `set` of container 1000 on an
// empty database: the default container's 87-byte value at data offset 0,
// then container 1000's 86-byte value at offset 87.
#include "larder/index_record.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "larder/format.h"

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
  const IndexReplay replayed = replayIndex(kRecord0 + kRecord1000);
  EXPECT_FALSE(replayed.check.damagedAt) << replayed.check.damage;
  EXPECT_EQ(replayed.check.wholeBytes, 40u);
  ASSERT_EQ(replayed.index.size(), 2u);

  const ValuePlace* dflt = replayed.index.find(kKey0);
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->position, 0u);
  EXPECT_EQ(dflt->length, 87u);
  EXPECT_EQ(dflt->record, 0u);

  const ValuePlace* own = replayed.index.find(kKey1000);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->position, 87u);
  EXPECT_EQ(own->length, 86u);
  EXPECT_EQ(own->record, 20u);
}

// visitLive: the live keys of a log in key order, merging a sorted run read
// in place with the records written after it.
struct Op {
  bool set;
  std::string key;
  uint32_t position;  // stands for the value
};

std::string records(const std::vector<Op>& ops) {
  std::string bytes;
  for (const Op& op : ops) {
    appendRecord(bytes, op.set ? kOpSet : kOpDelete, op.set ? op.position : 0, op.set ? 1 : 0, 0,
                 op.key);
  }
  return bytes;
}

// "key=position" for every key visited, in visiting order.
std::vector<std::string> live(std::span<const std::string_view> log) {
  std::vector<std::string> seen;
  visitLive(log, checkIndex(log[0]).sortedBytes, [&](std::string_view key, uint32_t position,
                                                     uint32_t) {
    seen.push_back(std::string(key) + "=" + std::to_string(position));
    return true;
  });
  return seen;
}

TEST(LiveKeys, MergesTheSortedRunWithLaterRecords) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    size_t run;  // records in the sorted run
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, {}},
      {"one run", {{true, "a", 1}, {true, "ab", 2}, {true, "b", 3}}, 3, {"a=1", "ab=2", "b=3"}},
      {"later set replaces in place and adds around",
       {{true, "b", 1}, {true, "d", 2}, {true, "d", 3}, {true, "a", 4}, {true, "e", 5},
        {true, "c", 6}},
       2,
       {"a=4", "b=1", "c=6", "d=3", "e=5"}},
      {"delete drops, set after delete brings back",
       {{true, "a", 1}, {true, "b", 2}, {true, "c", 3}, {false, "b", 0}, {false, "c", 0},
        {true, "c", 7}, {false, "z", 0}},
       3,
       {"a=1", "c=7"}},
      {"the last of several later records wins",
       {{true, "m", 1}, {true, "m", 2}, {true, "a", 3}, {true, "m", 4}, {true, "a", 5}},
       1,
       {"a=5", "m=4"}},
      {"a delete ends the run", {{true, "a", 1}, {false, "a", 0}, {true, "b", 2}}, 1, {"b=2"}},
      {"bytes above 0x7f after ASCII, a prefix first",
       {{true, "\xf0", 1}, {true, "a", 2}, {true, "", 3}}, 1, {"=3", "a=2", "\xf0=1"}},
  };
  for (const Case& c : cases) {
    const std::string bytes = records(c.ops);
    const std::string_view log[] = {bytes};
    EXPECT_EQ(checkIndex(bytes).sortedBytes,
              records({c.ops.begin(), c.ops.begin() + c.run}).size())
        << c.name;
    EXPECT_EQ(live(log), c.want) << c.name;
  }
}

// The same log cut into pieces anywhere on a record boundary, and compared
// with a replay into an ordered map, over random changes.
TEST(LiveKeys, AgreesWithAReplayWhereverTheLogIsCut) {
  std::mt19937 random(11);
  std::vector<Op> ops;
  for (uint32_t i = 0; i < 300; ++i) {
    ops.push_back({true, std::to_string(1000 + i), i});  // one sorted run first
  }
  for (uint32_t i = 0; i < 200; ++i) {
    ops.push_back({random() % 4 != 0, std::to_string(990 + random() % 330), 1000 + i});
  }
  std::map<std::string, uint32_t> state;
  std::vector<size_t> ends;  // byte offset after each record
  std::string bytes;
  for (const Op& op : ops) {
    bytes += records({op});
    ends.push_back(bytes.size());
    if (op.set) {
      state[op.key] = op.position;
    } else {
      state.erase(op.key);
    }
  }
  std::vector<std::string> want;
  for (const auto& [key, position] : state) {
    want.push_back(key + "=" + std::to_string(position));
  }
  for (size_t first : {size_t{0}, size_t{150}, size_t{299}, size_t{420}, size_t{499}}) {
    const std::string_view all(bytes);
    const std::string_view log[] = {all.substr(0, ends[first]),
                                    all.substr(ends[first], ends[first + (first < 499)] - ends[first]),
                                    all.substr(ends[first + (first < 499)])};
    EXPECT_EQ(live(log), want) << "cut after record " << first;
  }
}

// Wherever the visit stops it (a later record, the run's last record), no
// key is visited after it.
TEST(LiveKeys, StopsWhenTheVisitSaysSo) {
  const std::string bytes =
      records({{true, "a", 1}, {true, "c", 2}, {true, "b", 3}, {true, "d", 4}});
  const std::string_view log[] = {bytes};
  for (const auto& [stopAt, want] : {std::pair<std::string, std::vector<std::string>>{
                                         "b", {"a", "b"}},
                                     {"c", {"a", "b", "c"}}}) {
    std::vector<std::string> seen;
    visitLive(log, checkIndex(bytes).sortedBytes, [&](std::string_view key, uint32_t, uint32_t) {
      seen.emplace_back(key);
      return key != stopAt;
    });
    EXPECT_EQ(seen, want) << stopAt;
  }
}

}  // namespace
}  // namespace larder

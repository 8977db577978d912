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

// A run of n set records of 4-byte keys 0, 2, 4, ... after its run record,
// then the records of tail; values of one byte at the key's number.
std::string announcedRun(uint32_t n, const std::string& tail = {}) {
  std::string run;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = i * 2;
    const std::string key = {static_cast<char>(id >> 24), static_cast<char>(id >> 16),
                             static_cast<char>(id >> 8), static_cast<char>(id)};
    appendRecord(run, kOpSet, id, 1, 0, key);
  }
  std::string bytes;
  appendRunRecord(bytes, n, static_cast<uint32_t>(run.size()), 0x65a1b2c5);
  return bytes + run + tail;
}

TEST(RunRecord, IsWrittenByteForByteAndSkippedByAReplay) {
  std::string out;
  appendRunRecord(out, 3, 60, 0x65a1b2c5);
  EXPECT_EQ(out, "\x00\x02" "\x00\x00\x00\x03" "\x00\x00\x00\x3c" "\x65\xa1\xb2\xc5" "\x00\x00"s);
  const IndexCheck check = checkIndex(announcedRun(3));
  EXPECT_FALSE(check.damagedAt);
  EXPECT_EQ(check.runStart, 16u);
  EXPECT_EQ(check.sortedBytes, 16u + 60u);
  EXPECT_EQ(check.runRecordSize, 20u);
  EXPECT_EQ(replayIndex(announcedRun(3)).index.size(), 3u);
}

// The check of an open takes an announced run on its word and checks what
// follows it; damage inside the run is left to the check of every record.
TEST(RunRecord, TheOpenChecksOnlyWhatFollowsTheRun) {
  std::string tail;
  appendRecord(tail, kOpSet, 100, 1, 0, kKey1000);
  std::string bytes = announcedRun(50, tail);
  const size_t runEnd = 16 + 50 * 20;
  IndexCheck check = checkIndexTail(bytes);
  EXPECT_FALSE(check.whole);
  EXPECT_FALSE(check.damagedAt);
  EXPECT_EQ(check.sortedBytes, runEnd);
  EXPECT_EQ(check.wholeBytes, bytes.size());

  std::string damaged = bytes;
  damaged[16 + 20 * 7 + 15] = '\x09';  // the eighth record claims a key of 9 bytes
  check = checkIndexTail(damaged, 4);
  EXPECT_FALSE(check.damagedAt) << "not read by the open";
  check = checkIndex(damaged, 4);
  ASSERT_TRUE(check.damagedAt);
  EXPECT_EQ(*check.damagedAt, 16u + 20 * 7);

  damaged = bytes;
  damaged[runEnd + 15] = '\x09';  // the record after the run
  check = checkIndexTail(damaged, 4);
  ASSERT_TRUE(check.damagedAt);
  EXPECT_EQ(*check.damagedAt, runEnd);

  // A torn tail after the run, at every length.
  for (size_t cut = 1; cut < 20; ++cut) {
    check = checkIndexTail(std::string_view(bytes).substr(0, bytes.size() - cut), 4);
    EXPECT_FALSE(check.damagedAt) << cut;
    EXPECT_EQ(check.wholeBytes, runEnd) << cut;
  }
}

// A run record whose run is not there (more records than the file holds, a
// last record that is no set record, keys out of order) is not taken on its
// word: the log is checked whole.
TEST(RunRecord, AClaimThatDoesNotHoldIsCheckedWhole) {
  const std::string bytes = announcedRun(10);
  std::vector<std::pair<const char*, std::string>> cases;
  std::string more = bytes;
  more[5] = '\x0b';
  more[9] = static_cast<char>(11 * 20);
  cases.emplace_back("more records than there are", more);
  std::string deleted = bytes;
  deleted[16 + 9 * 20 + 1] = '\x01';
  cases.emplace_back("the last is a delete", deleted);
  std::string unordered = bytes;
  unordered[16 + 9 * 20 + 19] = '\x00';
  unordered[16 + 16] = '\x7f';
  cases.emplace_back("the first key after the last", unordered);
  for (const auto& [name, log] : cases) {
    EXPECT_TRUE(checkIndexTail(log, 4).whole) << name;
  }
}

// A search by halves reports a record it meets that the run cannot hold.
TEST(RunRecord, ASearchThatMeetsARecordTheRunCannotHoldSaysSo) {
  const std::string bytes = announcedRun(64);
  const std::string_view run = std::string_view(bytes).substr(16);
  const std::string key20 = "\x00\x00\x00\x14"s;
  RunSearch found = searchRun(run, 20, key20, 16);
  ASSERT_TRUE(found.consistent);
  ASSERT_TRUE(found.place);
  EXPECT_EQ(found.place->position, 20u);
  EXPECT_EQ(found.place->record, 16u + 10 * 20);
  EXPECT_FALSE(searchRun(run, 20, "\x00\x00\x00\x15"s, 16).place);

  std::string damaged = bytes;
  // The search meets the middle record (key 64) first, then the one at a
  // quarter, whose key now sorts after 64.
  damaged[16 + 16 * 20 + 16] = '\x7f';
  found = searchRun(std::string_view(damaged).substr(16), 20, key20, 16);
  EXPECT_FALSE(found.consistent);
  damaged = bytes;
  damaged[16 + 32 * 20 + 1] = '\x01';  // the middle record is a delete
  EXPECT_FALSE(searchRun(std::string_view(damaged).substr(16), 20, key20, 16).consistent);
}

}  // namespace
}  // namespace larder

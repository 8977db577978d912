// SPDX-License-Identifier: MIT
// IndexLog: whichever way it finds keys (a walk, a search of the sorted run,
// a table of the later changes, a table of every key), its answers and its
// walk of the live keys are those of a plain replay of its records.
#include "larder/index_log.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "larder/format.h"

namespace larder {
namespace {

std::string key(uint32_t id) {
  return {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
          static_cast<char>(id)};
}

// A log and, beside it, the state its records describe.
class Model {
 public:
  // Opens on the records of sets of the ids given, in that order, after a
  // run record that announces them all when announced (checked at open as
  // the open of a Db checks it).
  explicit Model(const std::vector<std::string>& keys, bool announced = false) {
    uint32_t position = 0;
    std::string records;
    for (const std::string& k : keys) {
      appendRecord(records, kOpSet, position, 1, 0, k);
      want_[k] = position++;
    }
    if (announced) {
      appendRunRecord(opened_, static_cast<uint32_t>(keys.size()),
                      static_cast<uint32_t>(records.size()), 0);
    }
    opened_ += records;
    const IndexCheck check = checkIndexTail(opened_);
    EXPECT_EQ(check.whole, !announced);
    log_.open(Mapping(), opened_, check, kMaxKeySize);
  }
  void set(const std::string& k, uint32_t position) {
    log_.appendSet(k, ValuePlace{position, 1, static_cast<uint32_t>(log_.end())});
    want_[k] = position;
  }
  void erase(const std::string& k) {
    log_.appendDelete(k);
    want_.erase(k);
  }
  // Every key of keys finds what the replay says, and the walk of the live
  // keys meets exactly the replay's keys in order.
  void check(const std::vector<std::string>& keys, const std::string& when) {
    for (const std::string& k : keys) {
      const auto result = log_.find(k);
      ASSERT_TRUE(result) << when << ": " << result.error().message;
      const std::optional<ValuePlace>& found = *result;
      const auto it = want_.find(k);
      ASSERT_EQ(found.has_value(), it != want_.end()) << when;
      if (found) {
        EXPECT_EQ(found->position, it->second) << when;
      }
    }
    std::map<std::string, uint32_t> walked;
    std::string previous;
    auto walkedAll = log_.forEachLive(
        [&](std::string_view k, uint32_t position, uint32_t) {
          EXPECT_TRUE(walked.empty() || previous < k) << when;
          previous = k;
          walked.emplace(k, position);
          return true;
        },
        Pages::Keep);
    EXPECT_TRUE(walkedAll) << when;
    EXPECT_EQ(walked, want_) << when;
  }
  IndexLog& log() { return log_; }

 private:
  std::string opened_;
  IndexLog log_;
  std::map<std::string, uint32_t> want_;
};

// Logs of each shape, changed and searched at random: the first finds walk
// (they ask for keys just changed), the later ones use the table that the
// shape calls for; changes are made both before and after the switch, and
// some are written (as a sync does).
TEST(IndexLog, EveryWayOfFindingAgreesWithAReplay) {
  struct Case {
    const char* name;
    std::vector<std::string> opened;
    bool announced = false;
  };
  std::vector<std::string> sorted;
  std::vector<std::string> unsorted;
  std::vector<std::string> mixedSizes;
  for (uint32_t id = 0; id < 300; ++id) {
    sorted.push_back(key(id * 2));
    unsorted.push_back(key((id * 7919) % 601));
    mixedSizes.push_back(id % 2 == 0 ? key(id * 2) : key(id * 2) + "x");
  }
  const std::vector<Case> cases = {
      {"empty", {}},
      {"a sorted run of equal records", sorted},
      {"a sorted run announced by its run record", sorted, true},
      {"a run of records of two sizes", mixedSizes},
      {"no sorted run", unsorted},
  };
  std::vector<std::string> probes;
  for (uint32_t id = 0; id < 620; ++id) {
    probes.push_back(key(id));
  }
  probes.push_back("short");
  for (const Case& c : cases) {
    std::mt19937 random(7);
    Model model(c.opened, c.announced);
    for (int round = 0; round < 6; ++round) {
      std::vector<std::string> changed;
      for (int change = 0; change < 40; ++change) {
        const std::string k = key(random() % 620);
        changed.push_back(k);
        if (random() % 3 == 0) {
          model.erase(k);
        } else {
          model.set(k, 1000 + round * 100 + change);
        }
      }
      if (round % 2 == 1) {
        model.log().written();
      }
      const std::string when = std::string(c.name) + ", round " + std::to_string(round);
      model.check(changed, when + ", changed keys");
      model.check(probes, when);
    }
  }
}

}  // namespace
}  // namespace larder

#include "larder/key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

namespace larder {
namespace {

std::vector<std::string> listed(KeyIndex& index) {
  index.sort();
  std::vector<std::string> keys;
  for (size_t i = 0; i < index.size(); ++i) {
    keys.emplace_back(index.keyAt(i));
  }
  return keys;
}

// Random puts and erases against a reference map: erasing by backward shift
// must never lose a key whose probe run passes through the hole, and the key
// list must hold each live key once, in byte order once sorted.
TEST(KeyIndex, AgreesWithAReferenceMapUnderPutsAndErases) {
  std::mt19937 random(7);
  KeyIndex index;
  std::map<std::string, uint32_t> reference;  // ordered as the list must be
  for (int step = 0; step < 200000; ++step) {
    std::string key = std::to_string(random() % 3000);
    if (step % 7 == 0) {
      key.push_back('\xF0');  // bytes above 0x7F sort after ASCII
    }
    const uint32_t value = random();
    if (random() % 3 == 0) {
      EXPECT_EQ(index.erase(key), reference.erase(key) == 1);
    } else {
      EXPECT_EQ(index.put(key, Cmd{value, 0, 0}), !reference.contains(key));
      reference[key] = value;
    }
  }
  ASSERT_EQ(index.size(), reference.size());
  std::vector<std::string> want;
  for (const auto& [key, value] : reference) {
    const Cmd* cmd = index.find(key);
    ASSERT_NE(cmd, nullptr) << key;
    EXPECT_EQ(cmd->Seek, value);
    want.push_back(key);
  }
  EXPECT_EQ(index.find("absent"), nullptr);
  EXPECT_EQ(listed(index), want);
}

TEST(KeyIndex, TheListIsSortedOnlyWhenKeysArriveOutOfOrder) {
  KeyIndex index;
  EXPECT_EQ(index.find("x"), nullptr);
  EXPECT_FALSE(index.erase("x"));
  for (const char* key : {"a", "ab", "b"}) {
    index.put(key, Cmd{});
  }
  EXPECT_TRUE(index.sorted());
  index.put("aa", Cmd{});
  EXPECT_FALSE(index.sorted());
  EXPECT_EQ(listed(index), (std::vector<std::string>{"a", "aa", "ab", "b"}));
  EXPECT_EQ(index.lowerBound("aaa"), 2u);

  // Erasing from the table alone, then rebuilding, as a replay does.
  EXPECT_TRUE(index.eraseFromTable("ab"));
  EXPECT_FALSE(index.eraseFromTable("ab"));
  index.put("ab", Cmd{9, 0, 0});
  index.eraseFromTable("a");
  index.rebuildList();
  EXPECT_EQ(listed(index), (std::vector<std::string>{"aa", "ab", "b"}));
  EXPECT_EQ(index.find("ab")->Seek, 9u);
}

}  // namespace
}  // namespace larder

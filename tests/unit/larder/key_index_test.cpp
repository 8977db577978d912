// SPDX-License-Identifier: MIT
#include "larder/key_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace larder {
namespace {

// Random puts and erases against a reference map: erasing by backward shift
// must never lose a key whose probe run passes through the hole.
TEST(KeyIndex, AgreesWithAReferenceMapUnderPutsAndErases) {
  std::mt19937 random(7);
  KeyIndex index;
  std::map<std::string, uint32_t> reference;
  for (int step = 0; step < 200000; ++step) {
    std::string key = std::to_string(random() % 3000);
    if (step % 7 == 0) {
      key.push_back('\xF0');  // bytes above 0x7F sort after ASCII
    }
    const uint32_t value = random();
    if (random() % 3 == 0) {
      EXPECT_EQ(index.erase(key), reference.erase(key) == 1);
    } else {
      EXPECT_EQ(index.put(key, ValuePlace{value, 0, 0}), !reference.contains(key));
      reference[key] = value;
    }
  }
  ASSERT_EQ(index.size(), reference.size());
  for (const auto& [key, value] : reference) {
    const ValuePlace* place = index.find(key);
    ASSERT_NE(place, nullptr) << key;
    EXPECT_EQ(place->position, value);
  }
  EXPECT_EQ(index.find("absent"), nullptr);
}

TEST(KeyIndex, AnEmptyIndexFindsAndErasesNothing) {
  KeyIndex index;
  EXPECT_EQ(index.find("x"), nullptr);
  EXPECT_FALSE(index.erase("x"));
  index.put("x", ValuePlace{9, 0, 0});
  EXPECT_TRUE(index.erase("x"));
  EXPECT_FALSE(index.erase("x"));
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace larder

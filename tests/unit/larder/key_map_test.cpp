#include "larder/key_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace larder {
namespace {

// Random puts and erases against a reference map: erasing by backward shift
// must never lose a key whose probe run passes through the hole.
TEST(KeyMap, AgreesWithAReferenceMapUnderPutsAndErases) {
  std::mt19937 random(7);
  KeyMap map;
  std::unordered_map<std::string, uint32_t> reference;
  for (int step = 0; step < 200000; ++step) {
    const std::string key = std::to_string(random() % 3000);
    const uint32_t value = random();
    if (random() % 3 == 0) {
      EXPECT_EQ(map.erase(key), reference.erase(key) == 1);
    } else {
      EXPECT_EQ(map.put(key, Cmd{value, 0, 0}), !reference.contains(key));
      reference[key] = value;
    }
  }
  ASSERT_EQ(map.size(), reference.size());
  for (int k = 0; k < 3000; ++k) {
    const std::string key = std::to_string(k);
    const Cmd* cmd = map.find(key);
    const auto it = reference.find(key);
    ASSERT_EQ(cmd != nullptr, it != reference.end()) << key;
    if (cmd != nullptr) {
      EXPECT_EQ(cmd->Seek, it->second);
    }
  }
  size_t visited = 0;
  map.forEach([&](std::string_view key, const Cmd& cmd) {
    ++visited;
    EXPECT_EQ(reference.at(std::string(key)), cmd.Seek);
  });
  EXPECT_EQ(visited, reference.size());
}

TEST(KeyMap, EmptyMapFindsNothing) {
  KeyMap map;
  EXPECT_EQ(map.find("x"), nullptr);
  EXPECT_FALSE(map.erase("x"));
  EXPECT_EQ(map.size(), 0u);
}

}  // namespace
}  // namespace larder

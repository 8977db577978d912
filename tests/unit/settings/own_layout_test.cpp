// SPDX-License-Identifier: MIT
#include "settings/own_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "record_bytes.h"
#include "settings/record_codec.h"
#include "settings/record_decoder.h"

namespace {

using namespace record_bytes;

// The fast path reads the writer's values to the entries the general decoder
// reads them to.
TEST(OwnLayout, ReadsTheWritersValuesAsTheGeneralDecoderDoes) {
  const dbEntry cases[] = {{0, 100, 2147483648, 2147483648, 16},
                           {1, INT64_MIN, INT64_MAX, -1, 1},
                           {UINT32_MAX, INT64_MAX, INT64_MIN, 0, -2},
                           {7, 0, -1, 0, 0},
                           {}};
  for (const dbEntry& entry : cases) {
    const std::string stored = ValToBinary(entry);
    dbEntry fast;
    ASSERT_TRUE(readOwnLayout(stored, fast)) << entry.Id;
    EXPECT_EQ(fast, entry);
    auto general = decodeAnyLayout(stored);
    ASSERT_TRUE(general) << general.error().message;
    EXPECT_EQ(*general, entry);
  }
}

// Anything else, damage after the writer's own definition too, is left to
// the general decoder, which names the fault.
TEST(OwnLayout, LeavesEveryOtherValueToTheGeneralDecoder) {
  const std::string cases[] = {
      "",
      kDefinition,
      kDefinition + msg(s(64) + u(1) + u(4294967296) + u(0)),  // an Id beyond 32 bits
      kDefinition + msg(s(64) + u(6) + s(1) + u(0)),           // past the last field
      kDefinition + hex("09 FF 80 01 FE 03"),                  // a message cut short
      kDefinition + kDefinition,
      kDefinition + msg(s(65) + u(0)),
      recordDef(64, kStandardFields) + msg(s(64) + u(1) + u(9)),  // another writer's bytes
  };
  for (const std::string& stored : cases) {
    dbEntry entry;
    EXPECT_FALSE(readOwnLayout(stored, entry)) << stored.size();
  }
  const std::string stored = ValToBinary(dbEntry{1000, 0, 1073741824, -1, 50});
  for (size_t size = 0; size < stored.size(); ++size) {
    dbEntry entry;
    EXPECT_FALSE(readOwnLayout(stored.substr(0, size), entry)) << size;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "settings/record_codec.h"
#include "settings/record_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "record_bytes.h"
#include "settings/coding.h"

namespace {

using record_bytes::hex;
using record_bytes::kDefinition;

TEST(Coding, NumbersHaveTheirPinnedBytes) {
  const struct {
    uint64_t value;
    const char* bytes;
  } unsignedCases[] = {{0, "00"},
                       {127, "7F"},
                       {128, "FF 80"},
                       {200, "FF C8"},
                       {1000, "FE 03 E8"},
                       {4294967296, "FB 01 00 00 00 00"},
                       {UINT64_MAX, "F8 FF FF FF FF FF FF FF FF"}};
  for (const auto& c : unsignedCases) {
    std::string out;
    coding::putUnsigned(out, c.value);
    EXPECT_EQ(out, hex(c.bytes)) << c.value;
    std::string_view in = out;
    uint64_t back = 0;
    ASSERT_EQ(coding::getUnsigned(in, back), coding::Got::Ok);
    EXPECT_EQ(back, c.value);
    EXPECT_TRUE(in.empty());
  }
  const struct {
    int64_t value;
    const char* bytes;
  } signedCases[] = {{0, "00"},
                     {-1, "01"},
                     {1, "02"},
                     {50, "64"},
                     {100, "FF C8"},
                     {-64, "7F"},
                     {64, "FF 80"},
                     {2147483648, "FB 01 00 00 00 00"},
                     {INT64_MAX, "F8 FF FF FF FF FF FF FF FE"},
                     {INT64_MIN, "F8 FF FF FF FF FF FF FF FF"}};
  for (const auto& c : signedCases) {
    std::string out;
    coding::putSigned(out, c.value);
    EXPECT_EQ(out, hex(c.bytes)) << c.value;
    std::string_view in = out;
    int64_t back = 0;
    ASSERT_EQ(coding::getSigned(in, back), coding::Got::Ok);
    EXPECT_EQ(back, c.value);
  }
}

TEST(Coding, RefusesCutOrOverlongNumbersAndLeavesTheInput) {
  const struct {
    const char* bytes;
    coding::Got got;
  } cases[] = {{"", coding::Got::Short},
               {"FE 03", coding::Got::Short},
               {"F7 01 02 03 04 05 06 07 08 09", coding::Got::Bad}};
  for (const auto& c : cases) {
    const std::string bytes = hex(c.bytes);
    std::string_view in = bytes;
    uint64_t x = 7;
    EXPECT_EQ(coding::getUnsigned(in, x), c.got) << c.bytes;
    EXPECT_EQ(in.size(), bytes.size());
    EXPECT_EQ(x, 7u);
  }
  const std::string text = hex("05 61 62");
  std::string_view in = text;
  std::string_view out;
  EXPECT_EQ(coding::getText(in, out), coding::Got::Short);
  EXPECT_EQ(in.size(), text.size());
}

TEST(RecordCodec, KeysAreBigEndianIds) {
  EXPECT_EQ(KeyToBinary(uint32_t{0}), hex("00 00 00 00"));
  EXPECT_EQ(KeyToBinary(uint32_t{1000}), hex("00 00 03 E8"));
  EXPECT_EQ(KeyToBinary(uint32_t{UINT32_MAX}), hex("FF FF FF FF"));
}

TEST(RecordCodec, StoredValuesHaveThePinnedBytes) {
  const struct {
    dbEntry entry;
    const char* valueMessage;
  } cases[] = {
      {{0, 100, 2147483648, 2147483648, 16},
       "16 FF 80 02 FF C8 01 FB 01 00 00 00 00 01 FB 01 00 00 00 00 01 20 00"},
      {{1000, -1, -1, -1, -1}, "0F FF 80 01 FE 03 E8 01 01 01 01 01 01 01 01 00"},
      {{1000, 0, 1073741824, -1, 50}, "11 FF 80 01 FE 03 E8 02 FC 80 00 00 00 01 01 01 64 00"},
      {{0, 0, 0, 0, 0}, "03 FF 80 00"},
      {{UINT32_MAX, 0, 0, 0, 0}, "09 FF 80 01 FC FF FF FF FF 00"},
  };
  for (const auto& c : cases) {
    const std::string stored = ValToBinary(c.entry);
    EXPECT_EQ(stored, kDefinition + hex(c.valueMessage)) << c.entry.Id;
    auto back = BinaryToVal(stored);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.entry);
  }
  EXPECT_EQ(kDefinition.size(), 64u);
  EXPECT_EQ(ValToBinary(dbEntry{0, 100, 2147483648, 2147483648, 16}).size(), 87u);
}

TEST(RecordCodec, ExtremeValuesRoundTrip) {
  const dbEntry cases[] = {{1, INT64_MIN, INT64_MAX, -1, 1},
                           {UINT32_MAX, INT64_MAX, INT64_MIN, 0, -2},
                           {7, 0, -1, 0, 0}};
  for (const dbEntry& entry : cases) {
    auto back = BinaryToVal(ValToBinary(entry));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, entry);
  }
}

}  // namespace

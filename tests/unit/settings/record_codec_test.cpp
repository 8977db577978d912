// SPDX-License-Identifier: MIT
#include "settings/record_codec.h"
#include "settings/record_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "settings/coding.h"

namespace {

// "3F 7F 03" -> the bytes 0x3F 0x7F 0x03.
std::string hex(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

const std::string kDefinition = hex(
    "3F 7F 03 01 01 07 64 62 45 6E 74 72 79 01 FF 80 00 01 05 01 02 49 64 01 06 00 01 03 43 70 75 "
    "01 04 00 "
    "01 04 50 6D 65 6D 01 04 00 01 04 53 6D 65 6D 01 04 00 01 05 4E 70 72 6F 63 01 04 00 00 00");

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

// Builders for values written by another writer.
std::string u(uint64_t x) {
  std::string out;
  coding::putUnsigned(out, x);
  return out;
}
std::string s(int64_t v) {
  std::string out;
  coding::putSigned(out, v);
  return out;
}
std::string t(std::string_view text) {
  std::string out;
  coding::putText(out, text);
  return out;
}
std::string msg(const std::string& body) { return u(body.size()) + body; }
std::string common(std::string_view name, int64_t id) {
  return u(1) + t(name) + u(1) + s(id) + u(0);
}
struct F {
  std::string_view name;
  int64_t kind;
};
// A definition of record type id with the given fields.
std::string recordDef(int64_t id, std::vector<F> fields) {
  std::string body = s(-id) + u(3) + u(1) + common("X", id) + u(1) + u(fields.size());
  for (const F& f : fields) {
    body += u(1) + t(f.name) + u(1) + s(f.kind) + u(0);
  }
  return msg(body + u(0) + u(0));
}
// A definition of a list type id with elements of elem.
std::string listDef(int64_t id, int64_t elem) {
  return msg(s(-id) + u(2) + u(1) + common("L", id) + u(1) + s(elem) + u(0) + u(0));
}
const std::vector<F> kStandardFields{{"Id", 3}, {"Cpu", 2}, {"Pmem", 2}, {"Smem", 2}, {"Nproc", 2}};

TEST(RecordDecoder, ReadsValuesOfOtherWritersByFieldName) {
  // Type id 65, another record name: read the same way.
  std::string other = ValToBinary(dbEntry{1000, -1, 5, 6, 50});
  std::string renumbered = hex("40 FF 81") + other.substr(2, 12) + hex("FF 82") +
                           other.substr(16, 48) + other.substr(64, 1) + hex("FF 82") +
                           other.substr(67);
  ASSERT_EQ(renumbered.substr(0, 3), hex("40 FF 81"));
  auto read = BinaryToVal(renumbered);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (dbEntry{1000, -1, 5, 6, 50}));

  // Fields in another order, fields of other names and kinds (text, float,
  // bytes, complex, a nested record, a list of records) are read and dropped.
  const std::string defs = recordDef(70, {{"A", 3}}) + listDef(71, 70) +
                           recordDef(72, {{"Note", 6},
                                          {"Nproc", 2},
                                          {"Ratio", 4},
                                          {"Sub", 70},
                                          {"Blob", 5},
                                          {"Id", 3},
                                          {"Many", 71},
                                          {"Z", 7},
                                          {"Cpu", 2}});
  const std::string value =
      msg(s(72) + u(1) + t("hello") + u(1) + s(-9) + u(1) + u(12345) + u(1) + u(1) + u(77) + u(0) +
          u(1) + t("xy") + u(1) + u(42) + u(1) + u(2) + u(1) + u(3) + u(0) + u(0) + u(1) + u(1) +
          u(2) + u(1) + s(300) + u(0));
  read = BinaryToVal(defs + value);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (dbEntry{42, 300, 0, 0, -9}));

  // The writer's definition followed by a second one, whose value is read.
  read = BinaryToVal(kDefinition + recordDef(65, {{"Nproc", 2}}) + msg(s(65) + u(1) + s(3)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (dbEntry{0, 0, 0, 0, 3}));

  // The value ends at the end of its body without the closing 00; bytes after
  // the value message are not looked at.
  const std::string cut = recordDef(64, kStandardFields) + msg(s(64) + u(1) + u(9)) + "junk";
  read = BinaryToVal(cut);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (dbEntry{9, 0, 0, 0, 0}));
}

TEST(RecordDecoder, RefusesDamagedAndForeignValues) {
  const std::string def = recordDef(64, kStandardFields);
  std::string nested = recordDef(65, {{"Me", 65}, {"Id", 3}});
  std::string deep = s(65);
  for (int i = 0; i < 100; ++i) {
    deep += u(1);
  }
  nested += msg(deep);
  const struct {
    std::string stored;
    std::string message;
  } cases[] = {
      {"", "EOF"},
      {def, "stored value: unexpected EOF"},
      {def + hex("05 FF 80 01 FE 03"), "stored value: unexpected EOF"},
      {hex("F0 01"), "stored value: bad number"},
      {recordDef(3, kStandardFields), "stored value: type id 3 is reserved"},
      {def + def, "stored value: type 64 defined twice"},
      {msg(def.substr(1) + "X") + msg(s(64) + u(0)),
       "stored value: extra bytes after the definition of type 64"},
      {msg(s(-64) + u(0)), "stored value: bad definition of type 64"},
      {def + msg(s(65) + u(0)), "stored value: value of undefined type 65"},
      {def + msg(s(0)), "stored value: type id 0"},
      {def + msg(""), "stored value: unexpected EOF"},
      {recordDef(64, {{"Id", 3}, {"Cpu", 3}}) + msg(s(64) + u(0)),
       "stored value: field Cpu has kind 3, not signed"},
      {recordDef(64, {{"Id", 2}}) + msg(s(64) + u(0)),
       "stored value: field Id has kind 2, not unsigned"},
      {recordDef(64, {{"Other", 2}}) + msg(s(64) + u(0)), "stored value: no field matches dbEntry"},
      {def + msg(s(64) + u(1) + u(4294967296) + u(0)), "stored value: Id 4294967296 out of range"},
      {def + msg(s(64) + u(6) + s(1) + u(0)),
       "stored value: field delta 6 past the last of 5 fields"},
      {def + msg(s(64) + u(2) + s(1) + u(UINT64_MAX) + s(1)),
       "stored value: field delta 18446744073709551615 past the last of 5 fields"},
      {listDef(64, 3) + msg(s(64) + u(0)), "stored value: not a record"},
      {recordDef(64, {{"Id", 3}, {"I", 8}}) + msg(s(64) + u(2) + u(0)),
       "stored value: fields of interface kind are not supported"},
      {recordDef(64, {{"Id", 3}, {"Q", 12}}) + msg(s(64) + u(2) + u(0)),
       "stored value: unknown field kind 12"},
      {recordDef(64, {{"Id", 3}, {"Q", 99}}) + msg(s(64) + u(2) + u(0)),
       "stored value: field of undefined type 99"},
      {listDef(70, 3) + recordDef(64, {{"Id", 3}, {"L", 70}}) + msg(s(64) + u(2) + u(200) + u(1)),
       "stored value: unexpected EOF"},
      // The writer's own definition, then damaged or unexpected messages.
      {kDefinition + msg(s(64) + u(1) + u(4294967296) + u(0)),
       "stored value: Id 4294967296 out of range"},
      {kDefinition + msg(s(64) + u(6) + s(1) + u(0)),
       "stored value: field delta 6 past the last of 5 fields"},
      {kDefinition + hex("05 FF 80 01 FE 03"), "stored value: unexpected EOF"},
      {kDefinition + hex("09 FF 80 01 FE 03"), "stored value: unexpected EOF"},
      {kDefinition + kDefinition, "stored value: type 64 defined twice"},
      {kDefinition + msg(s(65) + u(0)), "stored value: value of undefined type 65"},
      {nested, "stored value: nested too deeply"},
      {msg(s(-(int64_t{1} << 40))), "stored value: type id -1099511627776 out of range"},
  };
  for (const auto& c : cases) {
    auto read = BinaryToVal(c.stored);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().message, c.message);
  }
}

TEST(RecordDecoder, EveryCutOfAStoredValueFails) {
  const std::string stored = ValToBinary(dbEntry{1000, 0, 1073741824, -1, 50});
  for (size_t size = 0; size < stored.size(); ++size) {
    EXPECT_FALSE(BinaryToVal(stored.substr(0, size))) << size;
  }
}

}  // namespace

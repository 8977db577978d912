// SPDX-License-Identifier: MIT
#include "settings/record_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "first_kinds.h"
#include "record_bytes.h"
#include "settings/record_codec.h"

namespace {

using namespace record_bytes;

TEST(RecordDecoder, ReadsValuesOfOtherWritersByFieldName) {
  // Type id 65, another record name: read the same way.
  auto read = BinaryToVal(recordDef(65, kStandardFields) +
                          msg(s(65) + u(1) + u(1000) + u(1) + s(-1) + u(1) + s(5) + u(1) + s(6) +
                              u(1) + s(50) + u(0)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, firstKindsEntry(1000, -1, 5, 6, 50));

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
  EXPECT_EQ(*read, firstKindsEntry(42, 300, 0, 0, -9));

  // The writer's definition followed by a second one, whose value is read.
  read = BinaryToVal(kDefinition + recordDef(65, {{"Nproc", 2}}) + msg(s(65) + u(1) + s(3)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, firstKindsEntry(0, 0, 0, 0, 3));

  // The value ends at the end of its body without the closing 00; bytes after
  // the value message are not looked at.
  const std::string cut = recordDef(64, kStandardFields) + msg(s(64) + u(1) + u(9)) + "junk";
  read = BinaryToVal(cut);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, firstKindsEntry(9));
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

TEST(RecordDecoder, AKindAddedLaterFollowsContainerZeroInRecordsStoredBefore) {
  // Records stored with the four kinds of today, as a later program reads
  // them with a fifth kind in its table. Container 0 holds the built-in
  // default (the bytes record_codec_test pins); container 1000 has cpu
  // unlimited (0, which the writer leaves out) and smem not set.
  const std::string zero =
      kDefinition + hex("16 FF 80 02 FF C8 01 FB 01 00 00 00 00 01 FB 01 00 00 00 00 01 20 00");
  const std::string user =
      kDefinition + msg(s(64) + u(1) + u(1000) + u(2) + s(5) + u(1) + s(-1) + u(1) + s(50) + u(0));

  // Cpu is marked as a later kind too: a field the record's definition holds
  // reads as stored, 0 included; only a field it lacks reads as absent.
  constexpr std::string_view kNames[] = {"Id", "Cpu", "Pmem", "Smem", "Nproc", "Iops"};
  constexpr int64_t kWhenAbsent[] = {-1, 0, 0, 0, -1};
  const RecordFields fields{kNames, kWhenAbsent};
  const struct {
    std::string stored;
    std::vector<int64_t> values;
  } cases[] = {
      {zero, {0, 100, 2147483648, 2147483648, 16, -1}},
      {user, {1000, 0, 5, -1, 50, -1}},
      // Another writer's record without Pmem and Smem in its definition.
      {recordDef(64, {{"Id", 3}, {"Cpu", 2}, {"Nproc", 2}}) +
           msg(s(64) + u(1) + u(7) + u(2) + s(3)),
       {7, 0, 0, 0, 3, -1}},
  };
  // -1 is not set: a container follows container 0, and container 0 itself
  // takes the kind's built-in value (ContDBGetDefault).
  for (const auto& c : cases) {
    std::vector<int64_t> values(std::size(kNames), 99);
    auto read = decodeFields(c.stored, fields, values);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(values, c.values);
  }

  // The program's own table: the four kinds every record has held from the
  // start read as 0 when absent, any later kind as not set, in every layout.
  for (size_t i = 0; i < kLimitCount; ++i) {
    EXPECT_EQ(kLimitKinds[i].whenAbsent, i < kFirstKinds ? 0 : -1) << kLimitKinds[i].field;
  }
  auto read = BinaryToVal(user);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, firstKindsEntry(1000, 0, 5, -1, 50));
}

TEST(RecordDecoder, EveryCutOfAStoredValueFails) {
  const std::string stored = ValToBinary(dbEntry{1000, 0, 1073741824, -1, 50});
  for (size_t size = 0; size < stored.size(); ++size) {
    EXPECT_FALSE(BinaryToVal(stored.substr(0, size))) << size;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "output/listing.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "first_kinds.h"

namespace {

const std::string kLimitsHeader = "ID\tCPU\tPMEM\tSMEM\tNPROC";

TEST(LimitsHeader, NamesTheIdAndEachLimit) { EXPECT_EQ(limitsHeader(), kLimitsHeader); }

struct Entry {
  uint32_t Id;
  int64_t Cpu, Pmem, Smem, Nproc;
};

// The three containers of the listing examples.
const std::vector<Entry> kThree = {{0, 100, 2147483648, 2147483648, 16},
                                   {1000, 0, 1073741824, 2147483648, 50},
                                   {1001, 250, 536870912, 0, 0}};

// A whole listing of the rows that add(rows) adds.
template <class Add>
std::string listing(const std::string& header, bool json, int64_t human, const Add& add) {
  Sink sink;
  Listing(sink, header, outputMode(json, human)).print(add);
  return sink.text();
}

// A whole listing as the list command prints it.
std::string list(const std::vector<Entry>& entries, bool json, int64_t human) {
  return listing(kLimitsHeader, json, human, [&](Listing& rows) {
    for (const Entry& e : entries) {
      rows.printObject(e.Id, {e.Cpu, e.Pmem, e.Smem, e.Nproc});
    }
  });
}

TEST(ListLimits, PlainModeIsTabSeparatedLines) {
  EXPECT_EQ(list({{0, 100, 2147483648, 2147483648, 16}, {1000, 0, 1073741824, 2147483648, 50}},
                 false, 0),
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n"
            "0\t100\t2147483648\t2147483648\t16\n"
            "1000\t0\t1073741824\t2147483648\t50\n");
}

TEST(ListLimits, TableWithFullNumbers) {
  const std::string expected =
      "ID    | CPU        | PMEM        | SMEM        | NPROC     \n"
      "----- | ---------- | ----------- | ----------- | ----------\n"
      "0     | 100        | 2147483648  | 2147483648  | 16        \n"
      "1000  | unlimited  | 1073741824  | 2147483648  | 50        \n"
      "1001  | 250        | 536870912   | unlimited   | unlimited \n"
      "\n";
  EXPECT_EQ(list(kThree, false, 1), expected);
  EXPECT_EQ(list(kThree, false, 3), expected);
  EXPECT_EQ(list(kThree, false, -1), expected);
}

TEST(ListLimits, TableWithShortNumbers) {
  EXPECT_EQ(list(kThree, false, 2),
            "ID    | CPU        | PMEM      | SMEM       | NPROC     \n"
            "----- | ---------- | --------- | ---------- | ----------\n"
            "0     | 100%       | 2.0GiB    | 2.0GiB     | 16        \n"
            "1000  | unlimited  | 1.0GiB    | 2.0GiB     | 50        \n"
            "1001  | 250%       | 512.0MiB  | unlimited  | unlimited \n"
            "\n");
}

TEST(ListLimits, JsonEnvelopeWithTheDefaultContainer) {
  const std::string expected =
      "{\n"
      "  \"err\": \"\",\n"
      "  \"data\": [\n"
      "    {\n"
      "      \"Id\": 0,\n"
      "      \"Cpu\": 100,\n"
      "      \"Pmem\": 2147483648,\n"
      "      \"Smem\": 2147483648,\n"
      "      \"Nproc\": 16\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(list({kThree[0]}, true, 0), expected);
  EXPECT_EQ(list({kThree[0]}, true, 2), expected);
}

TEST(ListLimits, JsonRecordsFollowInCallOrderWithZeroAndMinusOneUnchanged) {
  EXPECT_EQ(list({{7, 0, -1, 0, -1}, {4294967295U, 1, 2, 3, 4}}, true, 0),
            "{\n"
            "  \"err\": \"\",\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"Id\": 7,\n"
            "      \"Cpu\": 0,\n"
            "      \"Pmem\": -1,\n"
            "      \"Smem\": 0,\n"
            "      \"Nproc\": -1\n"
            "    },\n"
            "    {\n"
            "      \"Id\": 4294967295,\n"
            "      \"Cpu\": 1,\n"
            "      \"Pmem\": 2,\n"
            "      \"Smem\": 3,\n"
            "      \"Nproc\": 4\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(ListByName, PlainLineAndJsonRecordCarryTheName) {
  EXPECT_EQ(listing(kLimitsHeader, false, 0,
                    [](Listing& rows) {
                      rows.printObjectName("default", 0, {100, 2147483648, 2147483648, 16});
                      rows.printObjectName("host user", 1000, {100, 0, 1073741824, 50});
                      rows.printObjectName("open", 1, {-1, 0, 0, 0});
                    }),
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n"
            "default\t100\t2147483648\t2147483648\t16\n"
            "host user\t100\t0\t1073741824\t50\n"
            "open\t-1\t0\t0\t0\n");

  EXPECT_EQ(listing(kLimitsHeader, true, 0,
                    [](Listing& rows) {
                      rows.printObjectName("hostuser", 1000, {100, 0, 1073741824, 50});
                    }),
            "{\n"
            "  \"err\": \"\",\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"Id\": 1000,\n"
            "      \"Cpu\": 100,\n"
            "      \"Pmem\": 0,\n"
            "      \"Smem\": 1073741824,\n"
            "      \"Nproc\": 50,\n"
            "      \"Uname\": \"hostuser\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(ListByName, TableShowsTheNameInTheIdColumn) {
  EXPECT_EQ(listing(kLimitsHeader, false, 2,
                    [](Listing& rows) {
                      rows.printObjectName("default", 0, {100, 2147483648, 2147483648, 16});
                    }),
            "ID       | CPU   | PMEM    | SMEM    | NPROC \n"
            "-------- | ----- | ------- | ------- | ------\n"
            "default  | 100%  | 2.0GiB  | 2.0GiB  | 16    \n"
            "\n");
}

// The facility's limits as limitsOf reads them (rules_test): signed values
// show their sign in every mode.
TEST(CachedLimits, ShowTheFourLimitsWithTheirSignInEveryMode) {
  const LimitValues cached{-1, 1048575, 0, -2};
  const auto byIdAndByName = [&](Listing& rows) {
    rows.printObject(1000, cached);
    rows.printObjectName("1000x", 1000, cached);
  };
  EXPECT_EQ(listing(kLimitsHeader, false, 0, byIdAndByName),
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n"
            "1000\t-1\t1048575\t0\t-2\n1000x\t-1\t1048575\t0\t-2\n");

  EXPECT_EQ(listing(kLimitsHeader, false, 2,
                    [&](Listing& rows) { rows.printObject(1000, cached); }),
            "ID    | CPU  | PMEM       | SMEM       | NPROC \n"
            "----- | ---- | ---------- | ---------- | ------\n"
            "1000  | -1%  | 1024.0KiB  | unlimited  | -2    \n"
            "\n");

  EXPECT_EQ(listing(kLimitsHeader, true, 0, byIdAndByName),
            "{\n"
            "  \"err\": \"\",\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"Id\": 1000,\n"
            "      \"Cpu\": -1,\n"
            "      \"Pmem\": 1048575,\n"
            "      \"Smem\": 0,\n"
            "      \"Nproc\": -2\n"
            "    },\n"
            "    {\n"
            "      \"Id\": 1000,\n"
            "      \"Cpu\": -1,\n"
            "      \"Pmem\": 1048575,\n"
            "      \"Smem\": 0,\n"
            "      \"Nproc\": -2,\n"
            "      \"Uname\": \"1000x\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// User names reach the terminal with their control characters escaped in plain
// and table mode (table widths count the escaped form); JSON keeps the name.
TEST(ListByName, NamesFromTheUserDatabaseCannotSteerTheTerminal) {
  const std::string fake = "x\t0\t0\t0\t0";
  const std::string title = "\x1b]0;owned\x07";
  EXPECT_EQ(listing(limitsHeader(), false, 0,
                    [&](Listing& rows) {
                      rows.printObjectName(fake, 7, {1, 2, 3, 4});
                      rows.printObjectName(title, 8, {1, 2, 3, 4});
                    }),
            kHeader + heldRows("x\\t0\\t0\\t0\\t0\t1\t2\t3\t4\n"
                               "\\x1b]0;owned\\x07\t1\t2\t3\t4\n"));

  EXPECT_EQ(listing(kLimitsHeader, false, 1,
                    [&](Listing& rows) { rows.printObjectName(title, 8, {1, 2, 3, 4}); }),
            "ID                | CPU  | PMEM  | SMEM  | NPROC \n"
            "----------------- | ---- | ----- | ----- | ------\n"
            "\\x1b]0;owned\\x07  | 1    | 2     | 3     | 4     \n"
            "\n");

  const std::string json = listing(
      kLimitsHeader, true, 0, [&](Listing& rows) { rows.printObjectName(fake, 7, {1, 2, 3, 4}); });
  EXPECT_NE(json.find("\"Uname\": \"x\\t0\\t0\\t0\\t0\""), std::string::npos) << json;
}

TEST(Sessions, RidOnlyInJsonAndNumbersUnchangedInTables) {
  const WardSessionInfo s{1000, 3, 42, 5, 0, 18446744073709551615ULL};
  const char header[] = "ID\tSID\tSFLAGS\tSNPROC\tPID";
  const auto session = [&](Listing& rows) { rows.printObjectSession(s); };
  EXPECT_EQ(listing(header, false, 0, session),
            "ID\tSID\tSFLAGS\tSNPROC\tPID\n"
            "1000\t42\t5\t0\t18446744073709551615\n");

  for (const int64_t human : {1, 2}) {
    EXPECT_EQ(listing(header, false, human, session),
              "ID    | SID  | SFLAGS  | SNPROC  | PID                  \n"
              "----- | ---- | ------- | ------- | ---------------------\n"
              "1000  | 42   | 5       | 0       | 18446744073709551615 \n"
              "\n");
  }

  EXPECT_EQ(listing(header, true, 0, session),
            "{\n"
            "  \"err\": \"\",\n"
            "  \"data\": [\n"
            "    {\n"
            "      \"WssUid\": 1000,\n"
            "      \"WssRid\": 3,\n"
            "      \"WssId\": 42,\n"
            "      \"WssFlags\": 5,\n"
            "      \"WssNproc\": 0,\n"
            "      \"WssPid\": 18446744073709551615\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

std::string emptyListing(bool json, int64_t human) {
  return listing(kLimitsHeader, json, human, [](Listing&) {});
}

TEST(Listing, WithoutRowsShowsTheHeaderInEveryModeAndNullInJson) {
  EXPECT_EQ(emptyListing(false, 0), "ID\tCPU\tPMEM\tSMEM\tNPROC\n");
  const std::string table =
      "ID  | CPU  | PMEM  | SMEM  | NPROC \n"
      "--- | ---- | ----- | ----- | ------\n"
      "\n";
  EXPECT_EQ(emptyListing(false, 1), table);
  EXPECT_EQ(emptyListing(false, 2), table);
  EXPECT_EQ(emptyListing(true, 2), "{\n  \"err\": \"\",\n  \"data\": null\n}\n");
}

TEST(Listing, NegativeHumanPrintsTheTableWithFullNumbers) {
  EXPECT_EQ(emptyListing(false, -1),
            "ID  | CPU  | PMEM  | SMEM  | NPROC \n"
            "--- | ---- | ----- | ----- | ------\n"
            "\n");
  EXPECT_EQ(list(kThree, false, -1), list(kThree, false, 1));
}

TEST(Listing, ALongTableIsMeasuredWholeBeforeItsFirstLine) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    names.push_back(i == 4321 ? "\u65e5\u672c\u65e5\u672c" : std::to_string(i * 7919 % 100003));
  }
  const std::string text = listing(kLimitsHeader, false, 1, [&](Listing& rows) {
    for (size_t i = 0; i < names.size(); ++i) {
      rows.printObjectName(names[i], static_cast<uint32_t>(i), {1, 2, 3, 4});
    }
  });
  // The first column is as wide as its widest cell, the 8 columns of row
  // 4321, from the first line on: each cell is padded to 8 + 2 columns.
  std::string expected =
      "ID        | CPU  | PMEM  | SMEM  | NPROC \n"
      "--------- | ---- | ----- | ----- | ------\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const size_t columns = i == 4321 ? 8 : names[i].size();
    expected += names[i] + std::string(10 - columns, ' ') + "| 1    | 2     | 3     | 4     \n";
  }
  EXPECT_EQ(text, expected + "\n");
}

// Output comes as the rows do, but never before the first: a listing whose
// rows cannot all be read fails before it is printed and prints only its error.
TEST(Listing, JsonOpensTheEnvelopeWithTheFirstRecordAndTablesPrintOnTheSecondPass) {
  Sink json;
  Listing(json, kLimitsHeader, OutputMode::Json).print([&](Listing& rows) {
    EXPECT_EQ(json.text(), "");
    rows.printObject(1, {2, 3, 4, 5});
    EXPECT_EQ(json.text(),
              "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"Id\": 1,\n      \"Cpu\": 2,\n"
              "      \"Pmem\": 3,\n      \"Smem\": 4,\n      \"Nproc\": 5\n    }");
  });
  EXPECT_EQ(json.text().substr(json.text().size() - 8), "}\n  ]\n}\n");

  Sink table;
  int passes = 0;
  Listing(table, kLimitsHeader, OutputMode::Table).print([&](Listing& rows) {
    EXPECT_EQ(table.text(), passes++ == 0 ? ""
                                          : "ID  | CPU  | PMEM  | SMEM  | NPROC \n"
                                            "--- | ---- | ----- | ----- | ------\n");
    rows.printObject(1, {2, 3, 4, 5});
  });
  EXPECT_EQ(passes, 2);
}

}  // namespace

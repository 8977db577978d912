/*
 * Pins the exact bytes the listing printers write in their three forms: tab-separated lines, an
 * aligned table, and a JSON document. A row function takes the values, a JSON flag, a newline
 * flag, an optional envelope and a number that picks the form. Zero gives plain lines, 2 a table
 * with short units, and the other values tried here a table with full numbers. printListing, or
 * the pair createHeader and createFooter, opens the envelope before the rows and closes it after
 * them, so the sink's text is complete only then. The last tests check the number formatting that
 * the tables rest on.
 */
#include "output/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kLimitsHeader[] = "ID\tCPU\tPMEM\tSMEM\tNPROC";

// The members stand in the order in which printObject takes them, so the brace lists below read
// like the printed columns.
struct Entry {
  uint32_t Id;
  int64_t Cpu, Pmem, Smem, Nproc;
};

// The three containers of the listing examples.
const std::vector<Entry> kThree = {{0, 100, 2147483648, 2147483648, 16},
                                   {1000, 0, 1073741824, 2147483648, 50},
                                   {1001, 250, 536870912, 0, 0}};

// A whole listing as the list command prints it.
std::string list(const std::vector<Entry>& entries, bool json, int64_t human) {
  // The callback runs while printListing has the listing open, and its envelope has to be handed
  // on to each row. The text is taken after printListing returns, so it includes what closes a
  // table or a JSON document.
  Sink sink;
  printListing(sink, kLimitsHeader, json, human, [&](std::optional<ResponseObject>& envelope) {
    for (const Entry& e : entries) {
      printObject(sink, e.Id, e.Cpu, e.Pmem, e.Smem, e.Nproc, json, true, envelope, human);
    }
  });
  return sink.text();
}

// A zero limit stays "0" here, and no blank line follows the rows. Both differ from table mode,
// where zero reads "unlimited" and an empty line ends the table.
TEST(ListLimits, PlainModeIsTabSeparatedLines) {
  EXPECT_EQ(list({{0, 100, 2147483648, 2147483648, 16}, {1000, 0, 1073741824, 2147483648, 50}},
                 false, 0),
            "ID\tCPU\tPMEM\tSMEM\tNPROC\n"
            "0\t100\t2147483648\t2147483648\t16\n"
            "1000\t0\t1073741824\t2147483648\t50\n");
}

// Each column is one wider than its longest cell: "unlimited" has 9 characters, so the CPU rule
// has 10 dashes. Only limits turn from 0 into "unlimited"; the ID 0 of the first row stays a
// number.
TEST(ListLimits, TableWithFullNumbers) {
  const std::string expected =
      "ID    | CPU        | PMEM        | SMEM        | NPROC     \n"
      "----- | ---------- | ----------- | ----------- | ----------\n"
      "0     | 100        | 2147483648  | 2147483648  | 16        \n"
      "1000  | unlimited  | 1073741824  | 2147483648  | 50        \n"
      "1001  | 250        | 536870912   | unlimited   | unlimited \n"
      "\n";
  // 1, 3 and -1 must give the same table, since only 2 selects short units and only 0 leaves table
  // mode.
  EXPECT_EQ(list(kThree, false, 1), expected);
  EXPECT_EQ(list(kThree, false, 3), expected);
  EXPECT_EQ(list(kThree, false, -1), expected);
}

// Widths follow the shortened text, not the stored number. The longest PMEM cell is "512.0MiB"
// with 8 characters, which gives 9 dashes, where the full number 2147483648 needed 11. CPU gains a
// percent sign, while NPROC is a bare count in both tables.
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
  // The same document is expected for 0 and for 2, so the JSON flag wins over the table setting
  // and numbers are never shortened.
  EXPECT_EQ(list({kThree[0]}, true, 0), expected);
  EXPECT_EQ(list({kThree[0]}, true, 2), expected);
}

// The comma belongs between two records and not after the last one. The ID 4294967295 is the
// largest 32-bit value and would come out as -1 if it passed through a signed 32-bit type.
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

// In plain mode the name takes the place of the ID. In JSON the ID stays and the name is added as
// the last member, "Uname".
TEST(ListByName, PlainLineAndJsonRecordCarryTheName) {
  Sink plain;
  // Plain rows need no envelope, so an empty one is enough here. JSON and table rows print nothing
  // without one.
  std::optional<ResponseObject> none;
  printObjectName(plain, "default", 0, 100, 2147483648, 2147483648, 16, false, true, none, 0);
  printObjectName(plain, "host user", 1000, 100, 0, 1073741824, 50, false, true, none, 0);
  // The second flag is false here, so the line gets no newline and the expected text stops right
  // after the last 0.
  printObjectName(plain, "open", 1, -1, 0, 0, 0, false, false, none, 0);
  EXPECT_EQ(plain.text(),
            "default\t100\t2147483648\t2147483648\t16\n"
            "host user\t100\t0\t1073741824\t50\n"
            "open\t-1\t0\t0\t0");

  Sink sink;
  // These are the steps that other tests leave to printListing. The envelope from createHeader
  // must go to each row and then to createFooter, which completes the document; comparing the text
  // earlier would miss the closing brackets.
  auto envelope = createHeader(sink, "", kLimitsHeader, true, 0);
  printObjectName(sink, "hostuser", 1000, 100, 0, 1073741824, 50, true, true, envelope, 0);
  createFooter(sink, true, envelope, 0);
  EXPECT_EQ(sink.text(),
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

// The name counts towards the width of the first column: "default" has 7 characters, so the rule
// has 8 dashes.
TEST(ListByName, TableShowsTheNameInTheIdColumn) {
  Sink sink;
  printListing(sink, kLimitsHeader, false, 2, [&](std::optional<ResponseObject>& envelope) {
    printObjectName(sink, "default", 0, 100, 2147483648, 2147483648, 16, false, true, envelope, 2);
  });
  EXPECT_EQ(sink.text(),
            "ID       | CPU   | PMEM    | SMEM    | NPROC \n"
            "-------- | ----- | ------- | ------- | ------\n"
            "default  | 100%  | 2.0GiB  | 2.0GiB  | 16    \n"
            "\n");
}

// Fills one record with the four limits under test. The other members get values that occur in no
// expected text, so a printer that shows one of them by mistake fails the comparison.
WardUserStat stat(uint32_t uid, int32_t cpu, int64_t pmem, int64_t swap, int32_t nproc) {
  WardUserStat s;
  s.WardUid = uid;
  s.WardRid = 99;
  s.WusLimits.WardCpu = cpu;
  s.WusLimits.WardMemoryPhy = pmem;
  s.WusLimits.WardSwap = swap;
  s.WusLimits.WardNproc = nproc;
  s.WusLimits.WardIo = 12345;  // not shown
  s.WusUsage.WardMem = 777;    // not shown
  return s;
}

TEST(CachedLimits, ShowTheFourLimitsWithTheirSignInEveryMode) {
  // 1048575 is one byte short of 1 MiB. The unit is chosen before rounding, so 1023.999 KiB prints
  // as "1024.0KiB" and not as "1.0MiB". The -1 and -2 show that only zero becomes "unlimited" and
  // that negative limits keep their sign.
  const WardUserStat s = stat(1000, -1, 1048575, 0, -2);
  std::optional<ResponseObject> none;
  Sink plain;
  printObjectLimitUsageShort(plain, s, false, true, none, 0);
  printObjectLimitUsageNameShort(plain, {"1000x", s}, false, true, none, 0);
  EXPECT_EQ(plain.text(), "1000\t-1\t1048575\t0\t-2\n1000x\t-1\t1048575\t0\t-2\n");

  Sink table;
  printListing(table, kLimitsHeader, false, 2, [&](std::optional<ResponseObject>& envelope) {
    printObjectLimitUsageShort(table, s, false, true, envelope, 2);
  });
  EXPECT_EQ(table.text(),
            "ID    | CPU  | PMEM       | SMEM       | NPROC \n"
            "----- | ---- | ---------- | ---------- | ------\n"
            "1000  | -1%  | 1024.0KiB  | unlimited  | -2    \n"
            "\n");

  Sink json;
  auto envelope = createHeader(json, "", kLimitsHeader, true, 0);
  printObjectLimitUsageShort(json, s, true, true, envelope, 0);
  // The name variant prints the same five members and adds "Uname", so both kinds of record can
  // share one envelope.
  printObjectLimitUsageNameShort(json, {"n", s}, true, true, envelope, 0);
  createFooter(json, true, envelope, 0);
  EXPECT_EQ(json.text(),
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
            "      \"Uname\": \"n\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// User names reach the terminal with their control characters escaped in plain
// and table mode (table widths count the escaped form); JSON keeps the name.
TEST(ListByName, NamesFromTheUserDatabaseCannotSteerTheTerminal) {
  // Unescaped, these tabs would make one name look like a complete row of five columns.
  const std::string fake = "x\t0\t0\t0\t0";
  const std::string title = "\x1b]0;owned\x07";
  Sink plain;
  std::optional<ResponseObject> none;
  printObjectName(plain, fake, 7, 1, 2, 3, 4, false, true, none, 0);
  printObjectLimitUsageNameShort(plain, {title, stat(8, 1, 2, 3, 4)}, false, true, none, 0);
  EXPECT_EQ(plain.text(), "x\\t0\\t0\\t0\\t0\t1\t2\t3\t4\n"
                          "\\x1b]0;owned\\x07\t1\t2\t3\t4\n");

  // The escaped title has 16 characters: 4 for \x1b, 8 for the text between and 4 for \x07. The
  // rule is therefore 17 dashes long; a width taken from the raw name would push the other columns
  // out of line.
  Sink table;
  printListing(table, kLimitsHeader, false, 1, [&](std::optional<ResponseObject>& envelope) {
    printObjectName(table, title, 8, 1, 2, 3, 4, false, true, envelope, 1);
  });
  EXPECT_EQ(table.text(),
            "ID                | CPU  | PMEM  | SMEM  | NPROC \n"
            "----------------- | ---- | ----- | ----- | ------\n"
            "\\x1b]0;owned\\x07  | 1    | 2     | 3     | 4     \n"
            "\n");

  Sink json;
  auto envelope = createHeader(json, "", kLimitsHeader, true, 0);
  printObjectName(json, fake, 7, 1, 2, 3, 4, true, true, envelope, 0);
  createFooter(json, true, envelope, 0);
  // The text must hold a single backslash before each t, which is JSON's own escape for a tab. A
  // parser gets the real name back; escaping for the terminal first would have left two
  // backslashes.
  EXPECT_NE(json.text().find("\"Uname\": \"x\\t0\\t0\\t0\\t0\""), std::string::npos)
      << json.text();
}

TEST(Sessions, RidOnlyInJsonAndNumbersUnchangedInTables) {
  // The last value is the largest unsigned 64-bit number and would print as -1 through a signed
  // type. The 3 is the Rid, which appears in the JSON record only.
  WardSessionInfo s{1000, 3, 42, 5, 0, 18446744073709551615ULL};
  const std::string header = "ID\tSID\tSFLAGS\tSNPROC\tPID";
  std::optional<ResponseObject> none;
  Sink plain;
  printObjectSession(plain, s, false, true, none, 0);
  EXPECT_EQ(plain.text(), "1000\t42\t5\t0\t18446744073709551615\n");

  // Session numbers are not limits: the 0 under SNPROC must not become "unlimited", and neither
  // table setting may shorten a value.
  for (const int64_t human : {1, 2}) {
    Sink table;
    printListing(table, header, false, human, [&](std::optional<ResponseObject>& envelope) {
      printObjectSession(table, s, false, true, envelope, human);
    });
    EXPECT_EQ(table.text(),
              "ID    | SID  | SFLAGS  | SNPROC  | PID                  \n"
              "----- | ---- | ------- | ------- | ---------------------\n"
              "1000  | 42   | 5       | 0       | 18446744073709551615 \n"
              "\n");
  }

  Sink json;
  auto envelope = createHeader(json, "", header, true, 0);
  printObjectSession(json, s, true, true, envelope, 0);
  createFooter(json, true, envelope, 0);
  EXPECT_EQ(json.text(),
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

// The envelope carries the state of an open table or JSON document, so without it these rows have
// nowhere to go and the sink stays empty.
TEST(RowPrinters, JsonAndTableRowsWithoutAnEnvelopeAreDropped) {
  Sink sink;
  std::optional<ResponseObject> none;
  printObject(sink, 1, 2, 3, 4, 5, true, true, none, 0);
  printObject(sink, 1, 2, 3, 4, 5, false, true, none, 1);
  printObjectSession(sink, {}, true, true, none, 0);
  printObjectSession(sink, {}, false, true, none, 2);
  EXPECT_EQ(sink.text(), "");
}

TEST(FormatOutputData, TurnsLimitsIntoTableTexts) {
  struct Case {
    int64_t cpu, pmem, smem, nproc, human;
    std::array<std::string, 4> texts;
  };
  // Each row gives CPU, PMEM, SMEM, NPROC and the table setting, then the four texts in the same
  // order. With setting 2, -1 becomes "-1%" and "-1.0B", because just 0 stands for no limit.
  const Case cases[] = {
      {100, 2147483648, 2147483648, 16, 1, {"100", "2147483648", "2147483648", "16"}},
      {150, 1073741824, 1048575, 1000, 2, {"150%", "1.0GiB", "1024.0KiB", "1000"}},
      {0, 0, 0, 0, 1, {"unlimited", "unlimited", "unlimited", "unlimited"}},
      {0, 0, 0, 0, 2, {"unlimited", "unlimited", "unlimited", "unlimited"}},
      {-1, -1, -1, -1, 1, {"-1", "-1", "-1", "-1"}},
      {-1, -1, -1, -1, 2, {"-1%", "-1.0B", "-1.0B", "-1"}},
      {250, 536870912, 0, 0, 3, {"250", "536870912", "unlimited", "unlimited"}},
      {250, 536870912, 0, 0, -1, {"250", "536870912", "unlimited", "unlimited"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatOutputData(c.cpu, c.pmem, c.smem, c.nproc, c.human), c.texts)
        << c.cpu << " " << c.pmem << " " << c.human;
  }
}

TEST(PrettyByteSize, WritesBinaryUnitsWithOneRoundedDecimal) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // 1280 bytes are exactly 1.25 KiB, a tie that goes to the even digit and gives "1.2KiB". 1048524
  // and 1048525 lie on either side of 1023.95 KiB and so print as 1023.9 and 1024.0. The smallest
  // value is written as a subtraction because its digits alone do not fit a signed 64-bit literal.
  const Case cases[] = {
      {0, "0.0B"},
      {16, "16.0B"},
      {1000, "1000.0B"},
      {1023, "1023.0B"},
      {1024, "1.0KiB"},
      {1280, "1.2KiB"},
      {1536, "1.5KiB"},
      {1048524, "1023.9KiB"},
      {1048525, "1024.0KiB"},
      {1048535, "1024.0KiB"},
      {1048575, "1024.0KiB"},
      {1048576, "1.0MiB"},
      {536870912, "512.0MiB"},
      {2147483648, "2.0GiB"},
      {-1, "-1.0B"},
      {-1536, "-1.5KiB"},
      {9223372036854775807, "8.0EiB"},
      {-9223372036854775807 - 1, "-8.0EiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prettyByteSize(c.bytes), c.text) << c.bytes;
  }
}

// The one decimal is rounded as printf rounds it, at every unit and on both
// sides of the ties and of the step to the next unit.
TEST(PrettyByteSize, RoundsAsPrintfDoes) {
  // The reference result: scale down while the magnitude is 1024 or more, then let printf round.
  // Multiplying by 1/1024, a power of two, is exact, so the division adds no rounding of its own.
  // Six steps are the most a 64-bit count needs, as 2^63 is 8 times 1024^6, which keeps the index
  // inside the table.
  auto printf31 = [](int64_t bytes) {
    double x = static_cast<double>(bytes);
    const char* units[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    size_t unit = 0;
    while (std::fabs(x) >= 1024) {
      x *= 1.0 / 1024;
      ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%3.1f%sB", x, units[unit]);
    return std::string(text);
  };
  // A fixed start makes each run test the same numbers, so a failure can be repeated. It must not
  // be zero, because the shifts and XORs below would then yield zero forever.
  uint64_t state = 88172645463325252ULL;
  for (int i = 0; i < 200000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Counts of every magnitude, and counts near ties (multiples of 1024^k / 20).
    const int shift = static_cast<int>(state % 63);
    // Keeps the top shift bits of the state, so the value is below 2^shift. The shift is split in
    // two because a shift of 0 would otherwise need a move by 64 bits, which is undefined.
    int64_t bytes = static_cast<int64_t>(state >> (63 - shift) >> 1);
    // Odd rounds swap the number for one within a byte of a multiple of a twentieth of a unit.
    // With 25 twentieths and a step of 1024 that is 25 * 1024 / 20 = 1280, the 1.25 KiB tie, or a
    // neighbour of it.
    if (i % 2 == 1) {
      const int64_t step = int64_t{1} << (10 * (shift % 6));
      // The product passes 64 bits for the largest units; the quotient does not.
      bytes = static_cast<int64_t>(static_cast<__int128>(bytes % 20480) * step / 20) +
              static_cast<int64_t>(state % 3) - 1;
    }
    // Five shares no factor with two, so negative numbers occur among both the plain and the
    // near-tie rounds.
    if (i % 5 == 0) {
      bytes = -bytes;
    }
    // Stops at the first mismatch rather than reporting up to 200000 of them.
    ASSERT_EQ(prettyByteSize(bytes), printf31(bytes)) << bytes;
  }
}

}  // namespace

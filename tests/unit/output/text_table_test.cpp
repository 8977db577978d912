// SPDX-License-Identifier: MIT
#include "output/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DisplayWidth, CountsTerminalColumnsPerGraphemeCluster) {
  struct Case {
    std::string text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"unlimited", 9},
      {"\u65e5\u672c", 4},                      // East Asian wide
      {"\uff21", 2},                            // full-width A
      {"e\u0301", 1},                           // a combining acute joins the e
      {"\u0301", 0},                            // a lone combining mark
      {"a\u200bb", 2},                          // zero-width space
      {"\u00b1\u00a7", 2},                      // ambiguous width counts one
      {"a\tb", 2},                              // a control counts nothing
      {"\x1b[1;31mred\x1b[0m", 3},              // colour does not count
      {"\x1b[mplain\x1b[32m", 5},
      {"\x1b[2Jx", 4},                          // not a colour sequence: "[2J" shows
      {"\xff" "a", 2},                          // an invalid byte shows as one character
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},  // a thumbs-up with its skin tone modifier
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
  }
}

// The table as a listing prints it: every row measured, then the header's
// lines and each row's line.
std::string renderRows(const std::vector<std::vector<std::string_view>>& rows) {
  TextTable table(rows.front());
  for (size_t i = 1; i < rows.size(); ++i) {
    table.measure(rows[i]);
  }
  std::string out;
  table.appendHeader(out);
  for (size_t i = 1; i < rows.size(); ++i) {
    table.appendLine(out, rows[i]);
  }
  return out;
}

TEST(TextTable, HeaderWidthHoldsAColumnOfShortValues) {
  EXPECT_EQ(renderRows({{"ID", "NPROC"}, {"1", "2"}}),
            "ID  | NPROC \n"
            "--- | ------\n"
            "1   | 2     \n");
}

TEST(TextTable, AlignsWideCombiningAndColouredCellsByWhatTheyShow) {
  const std::string red = "\x1b[31mred\x1b[0m";
  EXPECT_EQ(renderRows({{"NAME", "X"}, {"\u65e5\u672c\u8a9e", "1"}, {"e\u0301", "2"}, {red, "3"}}),
            "NAME    | X \n"
            "------- | --\n"
            "\u65e5\u672c\u8a9e  | 1 \n"
            "e\u0301       | 2 \n" +
                red + "     | 3 \n");
}

TEST(TextTable, ShortRowsGetEmptyCells) {
  EXPECT_EQ(renderRows({{"A"}, {"1", "22"}}),
            "A  |    \n"
            "-- | ---\n"
            "1  | 22 \n");
}

}  // namespace

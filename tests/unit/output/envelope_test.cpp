#include "output/envelope.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

TEST(OutputMode, JsonWinsAndAnyNonZeroHumanIsATable) {
  struct Case {
    bool json;
    int64_t human;
    OutputMode mode;
  };
  const Case cases[] = {
      {false, 0, OutputMode::Plain},  {false, 1, OutputMode::Table},
      {false, 2, OutputMode::Table},  {false, 3, OutputMode::Table},
      {false, -1, OutputMode::Table}, {true, 0, OutputMode::Json},
      {true, 2, OutputMode::Json},    {true, -5, OutputMode::Json},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outputMode(c.json, c.human), c.mode) << c.json << " " << c.human;
  }
}

std::string errorOutput(const std::string& message, bool json) {
  Sink sink;
  printErrorStatus(sink, message, json);
  return sink.text();
}

TEST(PrintErrorStatus, WritesAPlainLineOrTheEnvelopeWithNullData) {
  EXPECT_EQ(errorOutput("database already locked. Error", false),
            "database already locked. Error\n");
  EXPECT_EQ(errorOutput("database already locked. Error", true),
            "{\n"
            "  \"err\": \"database already locked. Error\",\n"
            "  \"data\": null\n"
            "}\n");
}

TEST(PrintErrorStatus, EscapesQuotesAndHtmlCharactersInTheMessage) {
  EXPECT_EQ(errorOutput("use \"ward_admin limiting on\" <now> & again", true),
            "{\n"
            "  \"err\": \"use \\\"ward_admin limiting on\\\" \\u003cnow\\u003e \\u0026 again\",\n"
            "  \"data\": null\n"
            "}\n");
  EXPECT_EQ(errorOutput("a\t\"b\" <c>", false), "a\\t\"b\" <c>\n");
}

// A message can echo a line of standard input: the plain line escapes its
// control characters, JSON keeps its own escapes.
TEST(PrintErrorStatus, ThePlainLineCannotSteerTheTerminal) {
  const std::string message = "Parameter from stdin is incorrect: \x1b[2J\\";
  EXPECT_EQ(errorOutput(message, false), "Parameter from stdin is incorrect: \\x1b[2J\\\\\n");
  EXPECT_EQ(errorOutput(message, true),
            "{\n"
            "  \"err\": \"Parameter from stdin is incorrect: \\u001b[2J\\\\\",\n"
            "  \"data\": null\n"
            "}\n");
}

std::string emptyListing(bool json, int64_t human) {
  Sink sink;
  auto envelope = createHeader(sink, "", "ID\tCPU\tPMEM\tSMEM\tNPROC", json, human);
  createFooter(sink, json, envelope, human);
  return sink.text();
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

TEST(Listing, NegativeHumanPrintsTheTableInsteadOfNothing) {
  EXPECT_EQ(emptyListing(false, -1), emptyListing(false, 1));
}

TEST(Listing, ALongTableIsMeasuredWholeBeforeItsFirstLine) {
  Sink sink;
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) {
    ids.push_back(std::to_string(i * 7919 % 100003));
  }
  auto cells = [&](size_t i) {
    return std::array<std::string_view, 2>{ids[i], i % 3 == 0 ? "\u65e5\u672c" : "x"};
  };
  printListing(sink, "ID\tX", false, 1, [&](std::optional<ResponseObject>& envelope) {
    for (size_t i = 0; i < ids.size(); ++i) {
      addTableRow(sink, *envelope, cells(i));
    }
  });
  const std::string_view header[] = {"ID", "X"};
  TextTable expected(header);
  for (size_t i = 0; i < ids.size(); ++i) {
    expected.measure(cells(i));
  }
  std::string text;
  expected.appendHeader(text);
  for (size_t i = 0; i < ids.size(); ++i) {
    expected.appendLine(text, cells(i));
  }
  EXPECT_EQ(sink.text(), text + "\n");
  EXPECT_EQ(text.substr(0, 15), "ID     | X    \n");  // sized by its widest cells
}

// Output comes as the rows do, but never before the first: a listing whose
// rows cannot all be read fails before createHeader and prints only its error.
TEST(Listing, JsonOpensTheEnvelopeWithTheFirstRecordAndTablesPrintOnTheSecondPass) {
  Sink json;
  auto envelope = createHeader(json, "", "ID\tSID", true, 1);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(json.text(), "");
  const JsonMember record[] = {{"Id", int64_t{1}}};
  appendJsonRecord(json, *envelope, record);
  EXPECT_EQ(json.text(), "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"Id\": 1\n    }");
  createFooter(json, true, envelope, 1);
  EXPECT_EQ(json.text().substr(json.text().size() - 8), "}\n  ]\n}\n");

  Sink table;
  int passes = 0;
  printListing(table, "ID\tSID", false, 1, [&](std::optional<ResponseObject>& rows) {
    EXPECT_EQ(table.text(), passes++ == 0 ? "" : "ID  | SID \n--- | ----\n");
    const std::string_view cells[] = {"1", "2"};
    addTableRow(table, *rows, cells);
  });
  EXPECT_EQ(passes, 2);
}

TEST(Listing, FooterWithoutEnvelopePrintsNothing) {
  Sink sink;
  std::optional<ResponseObject> none;
  createFooter(sink, true, none, 0);
  createFooter(sink, false, none, 1);
  EXPECT_EQ(sink.text(), "");
}

}  // namespace

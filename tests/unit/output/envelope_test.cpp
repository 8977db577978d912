#include "output/envelope.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Listing, ALongTableIsPrintedWhole) {
  Sink sink;
  TextTable expected;
  auto envelope = createHeader(sink, "", "ID\tX", false, 1);
  const std::string_view header[] = {"ID", "X"};
  expected.addRow(header);
  for (int i = 0; i < 5000; ++i) {
    const std::string id = std::to_string(i * 7919 % 100003);
    const std::string_view row[] = {id, i % 3 == 0 ? "\u65e5\u672c" : "x"};
    addTableRow(*envelope, row);
    expected.addRow(row);
  }
  createFooter(sink, false, envelope, 1);
  EXPECT_EQ(sink.text(), expected.render() + "\n");
}

TEST(Listing, TableAndJsonPrintNothingBeforeTheFooter) {
  for (const bool json : {false, true}) {
    Sink sink;
    auto envelope = createHeader(sink, "", "ID\tSID", json, 1);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(sink.text(), "");
  }
}

TEST(Listing, FooterWithoutEnvelopePrintsNothing) {
  Sink sink;
  std::optional<ResponseObject> none;
  createFooter(sink, true, none, 0);
  createFooter(sink, false, none, 1);
  EXPECT_EQ(sink.text(), "");
}

}  // namespace

// SPDX-License-Identifier: MIT
#include "output/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OutputMode, JsonWinsTwoIsShortNumbersAndAnyOtherNonZeroHumanIsATable) {
  struct Case {
    bool json;
    int64_t human;
    OutputMode mode;
  };
  const Case cases[] = {
      {false, 0, OutputMode::Plain},  {false, 1, OutputMode::Table},
      {false, 2, OutputMode::ShortTable},  {false, 3, OutputMode::Table},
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

}  // namespace

// SPDX-License-Identifier: MIT
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/grammar.h"
#include "sim_env.h"

namespace {

parsedCommand parse(std::vector<std::string> args) {
  args.insert(args.begin(), "wardctl");
  return parseCmds(args);
}

TEST(UsageText, RootIsShownWhenNoCommandIsRecognised) {
  const parsedCommand result = parse({});
  EXPECT_EQ(result.code, cmd::ParseError);
  EXPECT_EQ(result.text, "[sub]Command required\n" + golden("cli/usage_root.txt"));
}

TEST(UsageText, SetWrapsItsUsageLineAndHelpMessages) {
  const parsedCommand result = parse({"set", "-h"});
  EXPECT_EQ(result.code, cmd::HelpRequest);
  EXPECT_EQ(result.text, golden("cli/usage_set.txt"));
}

TEST(UsageText, HelpCommandShowsItsOwnUsageNotTheCommandList) {
  const std::string expected = golden("cli/usage_help.txt");
  const parsedCommand command = parse({"help"});
  EXPECT_EQ(command.code, cmd::Run);
  EXPECT_EQ(command.text, expected);
  const parsedCommand request = parse({"help", "-h"});
  EXPECT_EQ(request.code, cmd::HelpRequest);
  EXPECT_EQ(request.text, expected);
}

TEST(UsageText, ProgramNameDoesNotChangeTheText) {
  const std::vector<std::string> args{"/usr/sbin/other-name", "set", "-h"};
  EXPECT_EQ(parseCmds(args).text, golden("cli/usage_set.txt"));
}

TEST(AppendWrapped, BreaksBeforeColumn80AndSplitsOnlyWithRoomLeft) {
  struct Case {
    const char* name;
    std::string text;
    std::string piece;
    bool split;
    std::string expected;
  };
  const std::string l70(70, 'a');
  const std::string l75(75, 'a');
  const std::string long90(90, 'b');
  const Case cases[] = {
      {"ends at column 79", l70, "12345678", true, l70 + " 12345678"},
      {"would reach column 80", l70, "123456789", true, l70 + "\n    " + " 123456789"},
      {"split word by word", l70, "one two three", true, l70 + " one two\n     three"},
      {"no split allowed", l70, "one two three", false, l70 + "\n     one two three"},
      {"8 columns or fewer left", l75, "ab cd", true, l75 + "\n     ab cd"},
      {"only the last line counts", "x\n" + l70, "12345678", true, "x\n" + l70 + " 12345678"},
      {"a piece too long for any line", "usage:", long90, true, "usage:\n     " + long90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.text;
    appendWrapped(text, c.piece, 4, c.split);
    EXPECT_EQ(text, c.expected);
  }
}

}  // namespace

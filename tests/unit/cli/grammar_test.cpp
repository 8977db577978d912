// SPDX-License-Identifier: MIT
#include "cli/grammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "common/users.h"

namespace {

constexpr const char* kNoSuchUser = "no-such-user-for-wardctl-tests";

parsedCommand parse(std::vector<std::string> args) {
  args.insert(args.begin(), "wardctl");
  return parseCmds(args);
}

// The usage text of a command as its help request returns it.
std::string usageOf(const std::string& command) {
  const parsedCommand help = parse({command, "-h"});
  EXPECT_EQ(help.code, cmd::HelpRequest);
  return help.text;
}

// The name of the command to run, "" when there is none.
std::string nameOf(const parsedCommand& result) {
  return result.code == cmd::Run ? std::string(result.command->name) : "";
}

std::string rootUsage() {
  // What follows the message line of a failure before any command.
  const std::string text = parse({}).text;
  return text.substr(text.find('\n') + 1);
}

TEST(ParseCmds, FailuresGiveTheMessageAndTheUsageOfTheRecognisedCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usageOf;  // empty: the root's
  };
  const Case cases[] = {
      {{}, "[sub]Command required", ""},
      {{"-h"}, "[sub]Command required", ""},
      {{"--json", "list"}, "[sub]Command required", ""},
      {{"Apply", "--wardid", "1"}, "[sub]Command required", ""},
      {{"apply"}, "[--wardid] is required", "apply"},
      {{"destroy", "--json"}, "[--wardid] is required", "destroy"},
      {{"delete-user"}, "[--username] is required", "delete-user"},
      {{"set", "--wardid", "1", "--wardid", "2"}, "[--wardid] can only be present once", "set"},
      {{"list", "-ww"}, "[-w|--nowait] can only be present once", "list"},
      {{"list", "-w", "--nowait"}, "[-w|--nowait] can only be present once", "list"},
      {{"list", "--json", "--json"}, "[--json] can only be present once", "list"},
      {{"apply", "--wardid", "abc"}, "[--wardid] bad integer value [abc]", "apply"},
      {{"apply", "--wardid", "1.5"}, "[--wardid] bad integer value [1.5]", "apply"},
      {{"apply", "--wardid", "99999999999999999999"},
       "[--wardid] bad integer value [99999999999999999999]", "apply"},
      {{"list", "--human=x"}, "[--human] bad integer value [x]", "list"},
      // The value is the next token whatever it looks like.
      {{"apply", "--wardid", "--json"}, "[--wardid] bad integer value [--json]", "apply"},
      // A value already taken by an earlier argument leaves this one empty.
      {{"list-sessions", "--human", "--wardid", "5"}, "[--human] bad integer value []",
       "list-sessions"},
      {{"set", "--wardid"}, "not enough arguments for --wardid", "set"},
      {{"set", "--wardid="}, "not enough arguments for --wardid", "set"},
      {{"list", "--human"}, "not enough arguments for --human", "list"},
      {{"list", "foo", "bar"}, "unknown arguments foo bar", "list"},
      {{"list", ""}, "unknown arguments ", "list"},
      {{"list", "-wx"}, "unknown arguments -x", "list"},
      {{"list", "apply"}, "unknown arguments apply", "list"},
      // A flag takes no value; cutting at the last "=" leaves no name.
      {{"list", "--json=true"}, "unknown arguments --json=true", "list"},
      {{"list", "--human=1=2"}, "unknown arguments --human=1=2", "list"},
      {{"export-limits", "first.json", "second.json"}, "unknown arguments second.json",
       "export-limits"},
      // A bad limit value: the number's message with the usage of the command.
      {{"set", "--wardid", "5", "--nproc", "10k"}, "parsing integer \"10k\": invalid syntax",
       "set"},
      {{"apply-many", "--nproc", "abc"}, "parsing integer \"abc\": invalid syntax", "apply-many"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) {
      line += "[" + arg + "]";
    }
    SCOPED_TRACE(line);
    const parsedCommand result = parse(c.args);
    EXPECT_EQ(result.code, cmd::ParseError);
    EXPECT_EQ(result.text,
              c.message + "\n" + (c.usageOf.empty() ? rootUsage() : usageOf(c.usageOf)));
  }
}

TEST(ParseCmds, LimitValueFormatErrorsComeWithoutUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"set", "--wardid", "5", "--cpu", "abc"}, "incorrect cpu format"},
      {{"set-user", "--username", "root", "--pmem", "x1K"}, "incorrect mem format"},
      {{"apply-many", "--unlimited", "--smem", "1G"}, "use \"--unlimited\" without other options"},
      // --cpu finds its value taken by --wardid, which was matched first.
      {{"set", "--cpu", "--wardid", "5"}, "incorrect cpu format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const parsedCommand result = parse(c.args);
    EXPECT_EQ(result.code, cmd::ParseError);
    EXPECT_EQ(result.text, c.text);
  }
}

TEST(ParseCmds, HelpFlagIsMatchedBeforeAnythingElseOfTheCommand) {
  const std::vector<std::string> requests[] = {
      {"set", "--wardid", "5", "-h"},
      {"set", "-h", "--wardid", "not-a-number", "--cpu", "abc", "left", "over"},
      {"set", "--help"},
      // A value beginning with one hyphen and holding an h is a help request.
      {"set", "--wardid", "5", "--cpu", "-hx"},
      {"set", "-wh"},
      // The request is answered at the first help flag; a second is not seen.
      {"set", "-h", "--help"},
  };
  for (const auto& args : requests) {
    SCOPED_TRACE(args.back());
    const parsedCommand result = parse(args);
    EXPECT_EQ(result.code, cmd::HelpRequest);
    EXPECT_EQ(result.text, usageOf("set"));
    EXPECT_EQ(result.text.find("is required"), std::string::npos);
  }
}

TEST(ParseCmds, CommandsGiveTheirRowAndId) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    int64_t id;
  };
  const int64_t rootId = getSystemUserId("root");
  const Case cases[] = {
      {{"apply", "--wardid", "5"}, "apply", 5},
      {{"apply", "--wardid=0"}, "apply", 0},
      // Passed on as typed: ranges and -1 are the dispatcher's to judge.
      {{"apply", "--wardid", "-1"}, "apply", -1},
      {{"destroy", "--wardid", "+4294967296"}, "destroy", 4294967296},
      {{"apply-user", "--username", "root"}, "apply-user", rootId},
      {{"apply-user", "--username", kNoSuchUser}, "apply-user", -1},
      {{"apply-all"}, "apply-all", -1},
      {{"apply-many"}, "apply-many", -1},
      {{"set", "--wardid", "1000"}, "set", 1000},
      {{"set-user", "--username", kNoSuchUser}, "set-user", -1},
      {{"list"}, "list", -1},
      {{"list-user"}, "list-user", -1},
      {{"delete", "--wardid", "3"}, "delete", 3},
      {{"delete-user", "--username", "root"}, "delete-user", rootId},
      {{"destroy", "--wardid", "7"}, "destroy", 7},
      {{"destroy-all"}, "destroy-all", -1},
      {{"destroy-many"}, "destroy-many", -1},
      {{"climits"}, "climits", -1},
      {{"climits", "--wardid", "0"}, "climits", -1},
      {{"climits", "--wardid", "5"}, "climits", 5},
      {{"climits-user"}, "climits-user", -1},
      {{"climits-user", "--username", ""}, "climits-user", -1},
      {{"climits-user", "--username", "root"}, "climits-user", -1},
      {{"list-sessions"}, "list-sessions", -1},
      {{"list-sessions", "--wardid", "0"}, "list-sessions", -1},
      {{"list-sessions", "--wardid", "-1"}, "list-sessions", -1},
      {{"list-sessions", "--wardid", "8"}, "list-sessions", 8},
  };
  ASSERT_EQ(rootId, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args.back() : ""));
    const parsedCommand result = parse(c.args);
    EXPECT_EQ(nameOf(result), c.command) << result.text;
    EXPECT_EQ(result.id, c.id);
    EXPECT_FALSE(result.cliFlags.extendedInfo);
  }
}

TEST(ParseCmds, ClimitsShowsItsUsageForAnIdThatNamesNoContainer) {
  const parsedCommand byId = parse({"climits", "--wardid", "-1"});
  EXPECT_EQ(byId.code, cmd::Usage);
  EXPECT_EQ(byId.text, usageOf("climits"));
  const parsedCommand byName = parse({"climits-user", "--username", kNoSuchUser});
  EXPECT_EQ(byName.code, cmd::Usage);
  EXPECT_EQ(byName.text, usageOf("climits-user"));
}

TEST(ParseCmds, ClimitsUserResolvesOtherUsersAndExtendedInfo) {
  const int64_t daemonId = getSystemUserId("daemon");
  if (daemonId <= 0) {
    GTEST_SKIP() << "no user daemon with a non-zero uid on this host";
  }
  const parsedCommand result = parse({"climits-user", "--extended-info", "--username", "daemon"});
  EXPECT_EQ(nameOf(result), "climits-user");
  EXPECT_EQ(result.id, daemonId);
  EXPECT_TRUE(result.cliFlags.extendedInfo);
}

TEST(ParseCmds, GlobalOptionsInAnyOrderAndForm) {
  const std::vector<std::string> orders[] = {
      {"list", "--json", "-w", "--human", "2"},
      {"list", "--human=2", "--nowait", "--json"},
      {"list", "-w", "--human", "2", "--json"},
  };
  for (const auto& args : orders) {
    const parsedCommand result = parse(args);
    EXPECT_EQ(nameOf(result), "list");
    EXPECT_EQ(result.cliFlags.mode, OutputMode::Json);
    EXPECT_TRUE(result.cliFlags.nowait);
  }
  const parsedCommand plain = parse({"list"});
  EXPECT_EQ(plain.cliFlags.mode, OutputMode::Plain);
  EXPECT_FALSE(plain.cliFlags.nowait);
  // The mode is chosen here, once: 2 short numbers, any other value a table
  // with full numbers (a negative one too).
  EXPECT_EQ(parse({"list", "--human", "2"}).cliFlags.mode, OutputMode::ShortTable);
  EXPECT_EQ(parse({"list", "--human", "1"}).cliFlags.mode, OutputMode::Table);
  EXPECT_EQ(parse({"list", "--human", "-5"}).cliFlags.mode, OutputMode::Table);
}

TEST(ParseCmds, ExportAndImportTakeTheFirstWordLeftAsTheirPath) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string path;
    bool json;
  };
  const Case cases[] = {
      {{"export-limits"}, "export-limits", "export-database.json", false},
      {{"import-limits"}, "import-limits", "import-database.json", false},
      {{"export-limits", "--json", "out.json"}, "export-limits", "out.json", true},
      {{"export-limits", "out.json", "--json"}, "export-limits", "out.json", true},
      {{"import-limits", "--human", "1", "in.json"}, "import-limits", "in.json", false},
      {{"export-limits", "-x"}, "export-limits", "-x", false},
      // "--" ends the named arguments; it is never the path itself.
      {{"export-limits", "--"}, "export-limits", "export-database.json", false},
      {{"export-limits", "--", "--json"}, "export-limits", "--json", false},
      {{"export-limits", "--json", "--", "--"}, "export-limits", "--", true},
      {{"import-limits", "--", "-w"}, "import-limits", "-w", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const parsedCommand result = parse(c.args);
    EXPECT_EQ(nameOf(result), c.command) << result.text;
    EXPECT_EQ(result.file, c.path);
    EXPECT_EQ(result.cliFlags.mode == OutputMode::Json, c.json);
  }
}

TEST(ParseCmds, VersionsOperationAndLimitOptionsReachTheResult) {
  // -v is a command of its own that runs version's operation (its output:
  // run_test).
  const parsedCommand version = parse({"version", "--json"});
  const parsedCommand v = parse({"-v", "--json"});
  EXPECT_EQ(nameOf(version), "version");
  EXPECT_EQ(nameOf(v), "-v");
  EXPECT_EQ(v.command->operation, version.command->operation);
  const parsedCommand set = parse({"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"});
  EXPECT_EQ(nameOf(set), "set");
  EXPECT_EQ(set.id, 1000);
  EXPECT_EQ(set.limitOpts.values[limitIndex("cpu")], 200);
  EXPECT_EQ(set.limitOpts.values[limitIndex("nproc")], -1);
  EXPECT_EQ(set.limitOpts.values[limitIndex("pmem")], 1073741824);
  EXPECT_EQ(set.limitOpts.values[limitIndex("smem")], -1);
  EXPECT_FALSE(set.limitOpts.unlimited);
  EXPECT_FALSE(set.limitOpts.forceSave);

  const parsedCommand many = parse({"apply-many", "--unlimited", "--force-save"});
  EXPECT_EQ(nameOf(many), "apply-many");
  EXPECT_EQ(many.limitOpts.values, LimitValues{});
  EXPECT_TRUE(many.limitOpts.unlimited);
  EXPECT_TRUE(many.limitOpts.forceSave);

  const parsedCommand user = parse({"set-user", "--username", "root", "--nproc", "unlimited"});
  EXPECT_EQ(nameOf(user), "set-user");
  EXPECT_EQ(user.id, 0);
  EXPECT_EQ(user.limitOpts.values[limitIndex("nproc")], 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
// Whole command lines in-process: the command line, listings and the
// facility queries. Each scenario is a row of commands on a fresh state
// directory and facility, compared byte for byte.
#include "run_fixture.h"

namespace {

std::string joined(const Lines& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

}  // namespace

TEST_P(RunTable, EveryStepGivesItsOutputStatusAndCalls) {
  const Scenario& scenario = GetParam();
  for (const auto& [path, text] : scenario.files) {
    writeFile(expand(path), text);
  }
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + joined(step.args));
    if (step.facility) {
      facilityHolds(*step.facility);
    }
    clearLog();
    const Outcome got = run(step.args, step.in, step.env);
    const std::string out = expand(step.out);
    if (step.outIsPrefix) {
      EXPECT_EQ(got.out.substr(0, out.size()), out) << got.out;
    } else {
      EXPECT_EQ(got.out, out);
    }
    EXPECT_EQ(got.status, step.status);
    if (step.calls) {
      EXPECT_EQ(log(), *step.calls);
    }
    if (step.holds) {
      EXPECT_EQ(facilityState(), *step.holds);
    }
    if (step.file) {
      EXPECT_EQ(readFile(expand(step.file->first)), expand(step.file->second));
    }
  }
}

namespace {

std::vector<Scenario> frontEnd() {
  const std::string required = "[sub]Command required\n" + golden("cli/usage_root.txt") + "\n";
  const Lines disabled = {"WARD_SIM_API_VERSION=7", "WARD_SIM_FLAGS=2", "WARD_SIM_INIT_ERRNO=1"};
  const std::string version = "Version: 0.1.0\nAPI version: 7\n";
  return {
      {"HelpRequestsSucceed", {},
       {{.args = {"help"}, .out = golden("cli/usage_help.txt") + "\n"},
        {.args = {"set", "--wardid", "5", "--bogus", "-h"},
         .out = golden("cli/usage_set.txt") + "\n"}}},
      {"ParseFailuresPrintUsageAndFail", {},
       {{.args = {}, .out = required, .status = 1, .calls = kNoCalls},
        {.args = {"-h"}, .out = required, .status = 1, .calls = kNoCalls},
        {.args = {"--json", "list"}, .out = required, .status = 1, .calls = kNoCalls},
        {.args = {"set", "--wardid", "5", "--cpu", "abc", "--json"},
         .out = "incorrect cpu format\n", .status = 1, .calls = kNoCalls},
        {.args = {"set", "--wardid", "5", "--cpu", "4294967396"},
         .out = "cpu value \"4294967396\" out of range\n", .status = 1, .calls = kNoCalls},
        {.args = {"climits", "--wardid", "-1"}, .out = "usage: wardctl climits", .status = 1,
         .outIsPrefix = true, .calls = kNoCalls}}},
      {"VersionNeedsNoUsableFacility", {},
       {{.args = {"version"}, .env = disabled, .out = version, .calls = Lines{"api_version"}},
        {.args = {"-v", "--json"}, .env = disabled, .out = version,
         .calls = Lines{"api_version"}}}},
  };
}
INSTANTIATE_TEST_SUITE_P(FrontEnd, RunTable, testing::ValuesIn(frontEnd()), scenarioName);

std::vector<Scenario> listing() {
  // The containers of the table examples.
  const std::vector<Step> three = {
      {.args = {"set", "--wardid", "1000", "--cpu", "unlimited", "--pmem", "1G", "--nproc", "50"}},
      {.args = {"set", "--wardid", "1001", "--cpu", "250", "--pmem", "512M", "--smem", "0",
                "--nproc", "unlimited"}}};
  std::vector<Step> threeListed = three;
  threeListed.insert(
      threeListed.end(),
      {{.args = {"list"},
        .out = kHeader + kDefaultRow +
               listRows("1000\t0\t1073741824\t2147483648\t50\n1001\t250\t536870912\t0\t0\n")},
       {.args = {"list", "--human", "1"}, .out = golden("e2e/list_human1.txt")},
       {.args = {"list", "--human=2"}, .out = golden("e2e/list_human2.txt")},
       {.args = {"list", "--human", "-3"}, .out = golden("e2e/list_human1.txt")},
       {.args = {"list", "--json", "--human", "2"}, .out = golden("e2e/list_three.json")}});
  return {
      {"PlainTableAndJsonOfTheSameContainers", {}, threeListed},
      {"JsonOfTheDefaultContainerOnly", {},
       {{.args = {"list", "--json"}, .out = golden("e2e/list_default.json")}}},
      {"UnsetFieldsFollowTheStoredDefault", {},
       {{.args = {"set", "--wardid", "0", "--pmem", "0"}},
        {.args = {"set", "--wardid", "5", "--cpu", "7"}},
        {.args = {"list"},
         .out = kHeader + listRows("0\t100\t0\t2147483648\t16\n5\t7\t0\t2147483648\t16\n")}}},
  };
}
INSTANTIATE_TEST_SUITE_P(List, RunTable, testing::ValuesIn(listing()), scenarioName);

std::vector<Scenario> query() {
  const std::string held =
      "# two containers and two sessions\n"
      "container 1000 150 1073741824 0 50\n"
      "container 4242 0 0 2147483648 0\n"
      "session 1000 1000 3 5 2 -1\n"
      "session 4242 4242 9 0 1 31337\n";
  return {
      {"ClimitsListsEveryContainerInTheFacilitysOrder", {},
       {{.args = {"climits"}, .facility = held,
         .out = kHeader + heldRows("1000\t150\t1073741824\t0\t50\n4242\t0\t0\t2147483648\t0\n"),
         .calls = Lines{"init", "get_limits -1", "free"}},
        {.args = {"climits", "--wardid", "4242", "--human", "2"},
         .out = "ID    | CPU        | PMEM       | SMEM    | NPROC     \n"
                "----- | ---------- | ---------- | ------- | ----------\n"
                "4242  | unlimited  | unlimited  | 2.0GiB  | unlimited \n\n"}}},
      {"FailingQueryPrintsOnlyItsMessage", {},
       {{.args = {"climits", "--wardid", "5"}, .facility = held,
         .out = "get limits error No such file or directory for id 5\n", .status = 1},
        {.args = {"list-sessions", "--json"}, .env = {"WARD_SIM_FAIL=get_sessions:*:5"},
         .out = "{\n  \"err\": \"get sessions error Input/output error for id -1\",\n"
                "  \"data\": null\n}\n",
         .status = 1}}},
      {"SessionsShowUnsignedFieldsAndRidOnlyInJson", {},
       {{.args = {"list-sessions"}, .facility = held,
         .out = "ID\tSID\tSFLAGS\tSNPROC\tPID\n1000\t3\t5\t2\t18446744073709551615\n"
                "4242\t9\t0\t1\t31337\n"},
        {.args = {"list-sessions", "--wardid", "4242", "--json"},
         .out = "{\n  \"err\": \"\",\n  \"data\": [\n    {\n      \"WssUid\": 4242,\n"
                "      \"WssRid\": 4242,\n      \"WssId\": 9,\n      \"WssFlags\": 0,\n"
                "      \"WssNproc\": 1,\n      \"WssPid\": 31337\n    }\n  ]\n}\n",
         .calls = Lines{"init", "get_sessions 4242", "free"}}}},
      {"EmptyListingsInEveryMode", {},
       {{.args = {"list-sessions"}, .facility = "", .out = "ID\tSID\tSFLAGS\tSNPROC\tPID\n"},
        {.args = {"climits", "--json"}, .out = "{\n  \"err\": \"\",\n  \"data\": null\n}\n"},
        {.args = {"climits", "--human", "1"},
         .out = "ID  | CPU  | PMEM  | SMEM  | NPROC \n--- | ---- | ----- | ----- | ------\n\n"}}},
  };
}
INSTANTIATE_TEST_SUITE_P(Query, RunTable, testing::ValuesIn(query()), scenarioName);

}  // namespace

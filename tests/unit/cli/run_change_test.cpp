// SPDX-License-Identifier: MIT
// Whole command lines in-process, the commands that change something: what
// is stored, what the facility is told and in which order, and every
// failure's message.
#include <array>

#include "run_fixture.h"

namespace {

const std::string kDefaultsApplied = "100 0 2147483648 2147483648 16 0 0 0";
const Lines kDisabled = {"WARD_SIM_FLAGS=2", "WARD_SIM_INIT_ERRNO=1"};
const std::string kDisabledMessage =
    "WARD limiting disabled. For enabling use \"ward_admin limiting on\" command";

// An export file of these entries, each "Id, Cpu, Pmem, Smem, Nproc", as
// the program writes it: every later limit kind, which no scenario sets, at
// its built-in value in container 0 and not set (-1) in the others.
std::string exported(const std::vector<std::array<int64_t, 1 + kFirstKinds>>& entries) {
  if (entries.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (size_t e = 0; e < entries.size(); ++e) {
    text += "  {\n";
    for (size_t f = 0; f < kEntryFieldNames.size(); ++f) {
      const int64_t value = f < entries[e].size() ? entries[e][f]
                            : entries[e][0] == 0  ? kLimitKinds[f - 1].builtin
                                                  : -1;
      text += "    \"" + std::string(kEntryFieldNames[f]) + "\": " + std::to_string(value) +
              (f + 1 < kEntryFieldNames.size() ? ",\n" : "\n");
    }
    text += e + 1 < entries.size() ? "  },\n" : "  }\n";
  }
  return text + "]\n";
}

std::vector<Scenario> setApply() {
  const std::string stdinError =
      "Parameter from stdin is incorrect: x, parsing integer \"x\": invalid syntax\n";
  return {
      {"SetStoresOnlyWhatDiffersAndAppliesTheMerge", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"},
         .calls = Lines{"init", "set 1000 200 0 1073741824 2147483648 16 0 0 0", "free"}},
        {.args = {"export-limits", "$T/x.json"},
         .file = {{"$T/x.json", golden("e2e/set_1000.json")}}}}},
      // cpu equals the default and becomes -1; force-saved fields equal to the
      // default become -1 as well; the own nproc stays.
      {"ApplyReNormalisesTheStoredEntry", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "100", "--nproc", "50", "--force-save"}},
        {.args = {"apply", "--wardid", "1000"}},
        {.args = {"list"},
         .out = kHeader + kDefaultRow + listRows("1000\t100\t2147483648\t2147483648\t50\n")},
        {.args = {"export-limits", "$T/x.json"},
         .file = {{"$T/x.json", exported({{0, 100, 2147483648, 2147483648, 16},
                                          {1000, -1, -1, -1, 50}})}}}}},
      // One run: one facility handle (and one lock and one open database)
      // for container 0 and for every container it reaches.
      {"DefaultContainerChangeReachesEveryContainer", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "300"},
         .facility = "container 0 100 2147483648 2147483648 16\ncontainer 7 100 1 1 1\n"},
        {.args = {"set", "--wardid", "0", "--cpu", "200"},
         .calls = Lines{"init", "set 0 200 0 2147483648 2147483648 16 0 0 0", "get_limits -1",
                        "set 7 200 0 2147483648 2147483648 16 0 0 0",
                        "set 1000 300 0 2147483648 2147483648 16 0 0 0", "free"}}}},
      {"ApplyAllMakesTheFacilityMatchTheDatabase", {},
       {{.args = {"set", "--wardid", "1000", "--nproc", "50"},
         .facility = "container 0 1 1 1 1\ncontainer 7 1 1 1 1\n"},
        {.args = {"apply-all"},
         .calls = Lines{"init", "set 0 " + kDefaultsApplied, "get_limits -1", "delete 7",
                        "set 1000 100 0 2147483648 2147483648 50 0 0 0", "free"}}}},
      // One container the facility refuses (a user slice that cannot hold
      // limits) leaves none after it without its own: the first refusal is
      // reported at the end.
      {"ApplyAllGoesOnPastARefusedContainerAndReportsTheFirst", {},
       {{.args = {"set", "--wardid", "5", "--nproc", "50"}},
        {.args = {"set", "--wardid", "7", "--nproc", "60"}},
        {.args = {"set", "--wardid", "9", "--nproc", "70"}},
        {.args = {"apply-all"}, .env = {"WARD_SIM_FAIL=set:5:5,set:7:22"},
         .out = "set limit error Input/output error for 5\n", .status = 1,
         .calls = Lines{"init", "set 0 " + kDefaultsApplied, "get_limits -1",
                        "set 5 100 0 2147483648 2147483648 50 0 0 0",
                        "set 7 100 0 2147483648 2147483648 60 0 0 0",
                        "set 9 100 0 2147483648 2147483648 70 0 0 0", "free"}}}},
      // One facility handle serves the whole run.
      {"ApplyManyAppliesEveryIdWithTheGivenOptions", {},
       {{.args = {"apply-many", "--nproc", "30"}, .in = "1000\n\n   \r\n +1001 \r\n1002",
         .calls = Lines{"init", "set 1000 100 0 2147483648 2147483648 30 0 0 0",
                        "set 1001 100 0 2147483648 2147483648 30 0 0 0",
                        "set 1002 100 0 2147483648 2147483648 30 0 0 0", "free"}}}},
      {"ApplyManyKeepsWhatWasDoneBeforeAFailingId", {},
       {{.args = {"apply-many", "--cpu", "70"}, .in = "5\n7\n9\n", .env = {"WARD_SIM_FAIL=set:7:5"},
         .out = "set limits error Input/output error for id 7\n", .status = 1,
         .calls = Lines{"init", "set 5 70 0 2147483648 2147483648 16 0 0 0",
                        "set 7 70 0 2147483648 2147483648 16 0 0 0", "free"}},
        {.args = {"list"},
         .out = kHeader + kDefaultRow + listRows("5\t70\t2147483648\t2147483648\t16\n")}}},
      {"ApplyManyStopsAtTheFirstBadLine", {},
       {{.args = {"apply-many"}, .in = "5\nx\n7\n", .out = stdinError, .status = 1,
         .calls = Lines{"init", "set 5 " + kDefaultsApplied, "free"}}}},
      {"ApplyManyWithTheDefaultContainerReappliesAll", {},
       {{.args = {"set", "--wardid", "9", "--cpu", "50"}},
        // Container 9 follows the new default in every field it does not set.
        {.args = {"apply-many", "--cpu", "200"}, .in = "0\n9\n",
         .calls = Lines{"init", "set 0 200 0 2147483648 2147483648 16 0 0 0", "get_limits -1",
                        "set 9 50 0 2147483648 2147483648 16 0 0 0",
                        "set 9 200 0 2147483648 2147483648 16 0 0 0", "free"}}}},
      // Text from standard input reaches the terminal with its control
      // characters escaped.
      {"StdinTextCannotSteerTheTerminal", {},
       {{.args = {"destroy-many"}, .in = "\x1b[2J\n",
         .out = "Parameter from stdin is incorrect: \\x1b[2J, parsing integer \"\\x1b[2J\": "
                "invalid syntax\n",
         .status = 1},
        {.args = {"apply-many", "--json"}, .in = "1\t2\n",
         .out = "{\n  \"err\": \"Parameter from stdin is incorrect: 1\\t2, parsing integer "
                "\\\"1\\t2\\\": invalid syntax\",\n  \"data\": null\n}\n",
         .status = 1}}},
      {"RefusedLimitsStoreNothing", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "200"}, .env = {"WARD_SIM_FAIL=set:1000:22"},
         .out = "set limits error Invalid argument for id 1000\n", .status = 1},
        {.args = {"list"}, .out = kHeader + kDefaultRow}}},
      {"FailureInsidePropagationNamesTheDefaultContainer", {},
       {{.args = {"apply", "--wardid", "0"}, .env = {"WARD_SIM_FAIL=set:7:5"},
         .facility = "container 7 1 1 1 1\n",
         .out = "set limits error Input/output error for id 0\n", .status = 1}}},
      {"FacilityFailuresInEveryOutputMode", {},
       {{.args = {"set", "--wardid", "5", "--cpu", "1", "--human", "2"}, .env = kDisabled,
         .out = kDisabledMessage + "\n", .status = 1},
        {.args = {"set", "--wardid", "5", "--cpu", "1", "--human", "2"},
         .env = {"WARD_SIM_INIT_ERRNO=13"}, .out = "init error Permission denied\n", .status = 1},
        {.args = {"set", "--wardid", "5", "--cpu", "1", "--human", "2"},
         .env = {"WARD_SIM_INIT_ERRNO=13", "WARD_SIM_NO_ERRTEXT=1"},
         .out = "init error Not enough memory\n", .status = 1},
        {.args = {"apply-all", "--json"}, .env = kDisabled,
         .out = "{\n  \"err\": \"WARD limiting disabled. For enabling use \\\"ward_admin limiting "
                "on\\\" command\",\n  \"data\": null\n}\n",
         .status = 1}}},
      {"UnknownIdTouchesNothing", {},
       {{.args = {"apply", "--wardid", "-1"}, .out = "User id not found\n", .status = 1,
         .calls = kNoCalls},
        {.args = {"set", "--wardid", "4294967296", "--cpu", "5"},
         .out = "container id 4294967296 out of range\n", .status = 1, .calls = kNoCalls}}},
  };
}
INSTANTIATE_TEST_SUITE_P(SetApply, RunTable, testing::ValuesIn(setApply()), scenarioName);

std::vector<Scenario> destroy() {
  return {
      {"DefaultContainerCannotBeRemoved", {},
       {{.args = {"delete", "--wardid", "0"}, .env = kDisabled,
         .out = "default container can't be deleted\n", .status = 1, .calls = kNoCalls},
        {.args = {"destroy", "--wardid", "0"}, .env = kDisabled,
         .out = "default container can't be deleted\n", .status = 1, .calls = kNoCalls}}},
      {"DeleteRemovesContainerAndEntry", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "5"}},
        {.args = {"delete", "--wardid", "1000"}, .calls = Lines{"init", "delete 1000", "free"},
         .holds = ""},
        {.args = {"list"}, .out = kHeader + kDefaultRow}}},
      {"DeleteReportsWhatIsMissing", {},
       // The container is removed from the facility all the same.
       {{.args = {"delete", "--wardid", "1000"}, .facility = "container 1000 1 1 1 1\n",
         .out = "Error: key not found\n", .status = 1, .holds = ""},
        {.args = {"set", "--wardid", "1000", "--cpu", "5"}},
        // The entry stays when the facility does not hold the container.
        {.args = {"delete", "--wardid", "1000"}, .facility = "",
         .out = "delete error No such file or directory got id 1000\n", .status = 1},
        {.args = {"list"},
         .out = kHeader + kDefaultRow + listRows("1000\t5\t2147483648\t2147483648\t16\n")}}},
      {"DestroyKeepsTheEntrySoApplyBringsItBack", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "5"}},
        {.args = {"destroy", "--wardid", "1000"}, .holds = ""},
        {.args = {"apply", "--wardid", "1000"},
         .holds = "container 1000 5 2147483648 2147483648 16\n"}}},
      {"DestroyManyStopsAtTheFirstFailure", {},
       {{.args = {"destroy-many"}, .in = "5\n7\n0\n8\n",
         .facility = "container 5 1 1 1 1\ncontainer 7 1 1 1 1\ncontainer 8 1 1 1 1\n",
         .out = "default container can't be deleted\n", .status = 1,
         .calls = Lines{"init", "delete 5", "delete 7", "free"},  // one handle per run
         .holds = "container 8 1 1 1 1\n"}}},
      {"DestroyAllRemovesEveryContainerInOrder", {},
       {{.args = {"destroy-all"},
         .facility = "container 9 1 1 1 1\ncontainer 0 1 1 1 1\ncontainer 3 1 1 1 1\n",
         .calls = Lines{"init", "get_limits -1", "delete 9", "delete 0", "delete 3", "free"}},
        {.args = {"destroy-all"}, .env = {"WARD_SIM_FAIL=delete:3:1"},
         .facility = "container 9 1 1 1 1\ncontainer 3 1 1 1 1\n",
         .out = "delete error Operation not permitted for id 3\n", .status = 1,
         .holds = "container 3 1 1 1 1\n"}}},
  };
}
INSTANTIATE_TEST_SUITE_P(Destroy, RunTable, testing::ValuesIn(destroy()), scenarioName);

std::vector<Scenario> transfer() {
  const std::string stored = exported({{0, 100, 2147483648, 2147483648, 16},
                                       {7, 100, 2147483648, 0, 16},
                                       {1000, 200, 1073741824, -1, -1}});
  const std::string storedList = kHeader + kDefaultRow +
                                 listRows("7\t100\t2147483648\t0\t16\n"
                                          "1000\t200\t1073741824\t2147483648\t16\n");
  const std::string nineList =
      kHeader + kDefaultRow + listRows("9\t9\t2147483648\t2147483648\t16\n");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"$T/empty.json", ""},
      {"$T/object.json", "{\"Id\": 1}"},
      {"$T/string.json", "[{\"Id\": \"1\"}]"},
      {"$T/negative-id.json", "[{\"Id\": -1}]"},
      {"$T/wide-cpu.json", "[{\"Id\": 1, \"Cpu\": 4294967396}]"},
      {"$T/broken.json", "[{\"Id\": 1,"},
      {"$T/nproc-below.json", "[{\"Id\": 0}, {\"Id\": 1, \"Nproc\": -2}]"},
      {"$T/no-id.json", "[{\"Id\": 1}, {\"Cpu\": 5}]"}};
  auto refused = [](const std::string& file, const std::string& message,
                    bool prefix = false) {
    return Step{.args = {"import-limits", file}, .out = message, .status = 1,
                .outIsPrefix = prefix, .calls = kNoCalls};
  };
  return {
      {"ExportOfAnEmptyDatabase", {},
       {{.args = {"export-limits", "$T/out.json"}, .file = {{"$T/out.json", "[]\n"}}}}},
      {"ExportThenImportKeepsEveryEntryExactly", {},
       {{.args = {"set", "--wardid", "1000", "--cpu", "200", "--pmem", "1G"}},
        {.args = {"set", "--wardid", "7", "--smem", "unlimited", "--force-save"}},
        {.args = {"export-limits", "--json", "$T/a.json"}, .file = {{"$T/a.json", stored}}},
        {.args = {"list"}, .out = storedList},
        {.args = {"destroy-all"}, .holds = ""},
        {.args = {"import-limits", "$T/a.json"},
         .calls = Lines{"init", "set 7 100 0 2147483648 0 16 0 0 0",
                        "set 1000 200 0 1073741824 2147483648 16 0 0 0", "free"}},
        {.args = {"list"}, .out = storedList},
        {.args = {"export-limits", "$T/b.json"}, .file = {{"$T/b.json", stored}}}}},
      // Keys match without regard to case, a later key wins, a missing key is
      // 0, a later entry with the same id replaces an earlier one, and
      // whatever follows the first value is not read.
      {"ImportReadsTheFileByItsRules",
       {{"$T/in.json",
         "[{\"id\": 5, \"CPU\": 20, \"cpu\": 30, \"Pmem\": 1, \"Smem\": 2, \"Nproc\": 3},"
         " {\"Id\": 7, \"Cpu\": 1}, {\"Id\": 7, \"Cpu\": 2, \"Nproc\": -1}] trailing garbage"}},
       {{.args = {"import-limits", "$T/in.json"}},
        {.args = {"list"},
         .out = kHeader + kDefaultRow + listRows("5\t30\t1\t2\t3\n7\t2\t0\t0\t16\n")}}},
      {"BadImportFilesChangeNothing", bad,
       {{.args = {"set", "--wardid", "9", "--cpu", "9"}},
        {.args = {"list"}, .out = nineList},
        refused("$T/missing.json", "open $T/missing.json: no such file or directory\n"),
        refused("$T/empty.json", "EOF\n"),
        refused("$T/object.json", "$T/object.json: expected an array of entries, found an object\n"),
        refused("$T/string.json", "$T/string.json: entry 1: Id: expected an integer, found a string\n"),
        refused("$T/negative-id.json", "$T/negative-id.json: entry 1: Id: -1 is out of range\n"),
        refused("$T/wide-cpu.json", "$T/wide-cpu.json: entry 1: Cpu: 4294967396 is out of range\n"),
        refused("$T/broken.json", "$T/broken.json: parse error", true),
        refused("$T/nproc-below.json", "$T/nproc-below.json: entry 2: Nproc: -2 is out of range\n"),
        refused("$T/no-id.json", "$T/no-id.json: entry 2: Id: missing\n"),
        refused("/dev/zero", "/dev/zero: parse error", true),
        {.args = {"list"}, .out = nineList}}},
      {"NullImportsAnEmptyDatabase", {{"$T/null.json", "null"}},
       {{.args = {"set", "--wardid", "9", "--cpu", "9"}},
        {.args = {"import-limits", "$T/null.json"}, .calls = Lines{"init", "free"}},
        {.args = {"list"}, .out = kHeader + kDefaultRow}}},
      {"DisabledFacilityLeavesTheImportedEntriesStored",
       {{"$T/in.json", "[{\"Id\": 5, \"Cpu\": 20, \"Pmem\": -1, \"Smem\": -1, \"Nproc\": -1}]"}},
       {{.args = {"import-limits", "$T/in.json"}, .env = kDisabled, .out = kDisabledMessage + "\n",
         .status = 1},
        {.args = {"export-limits", "$T/out.json"},
         .file = {{"$T/out.json", exported({{5, 20, -1, -1, -1}})}}}}},
      {"RefusedLimitStopsTheApplyingButKeepsTheEntries",
       {{"$T/in.json", "[{\"Id\": 1000, \"Cpu\": 5}, {\"Id\": 1001, \"Cpu\": 6}]"}},
       {{.args = {"import-limits", "$T/in.json"}, .env = {"WARD_SIM_FAIL=set:1000:22"},
         .out = "set limit error Invalid argument for 1000\n", .status = 1,
         .calls = Lines{"init", "set 1000 5 0 0 0 0 0 0 0", "free"}},
        {.args = {"list"},
         .out = kHeader + kDefaultRow + listRows("1000\t5\t0\t0\t0\n1001\t6\t0\t0\t0\n")}}},
  };
}
INSTANTIATE_TEST_SUITE_P(Transfer, RunTable, testing::ValuesIn(transfer()), scenarioName);

}  // namespace

namespace {

// The line of a run goes to the audit sink the run was given, never to the
// machine's log: one per command that changed something.
class AuditOfRuns : public RunFixture {};

TEST_F(AuditOfRuns, GoesToTheRunsSinkOncePerCommandThatChangedSomething) {
  ASSERT_EQ(run({"set", "--wardid", "1000", "--cpu", "200"}).status, 0);
  ASSERT_EQ(run({"list"}).status, 0);
  ASSERT_EQ(run({"delete", "--wardid", "1000"}).status, 0);
  std::vector<std::string> commands;
  for (const std::string& line : auditLines()) {
    commands.push_back(line.substr(line.find(" command=")));
  }
  EXPECT_EQ(commands,
            (std::vector<std::string>{
                " command=set --wardid 1000 --cpu 200 stored=[1000 cpu -1->200] "
                "facility=[set 1000] result=done",
                " command=delete --wardid 1000 stored=[1000 removed] facility=[removed 1000] "
                "result=done"}));
}

}  // namespace

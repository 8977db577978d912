// SPDX-License-Identifier: MIT
// Every writing command against a power cut at any moment: each command runs
// in-process on a database of 103 entries while the recorder watches its file
// changes, and each state a crash could leave must open and hold, for every
// container, its entry from before or from after the command (import: the
// whole old set or the whole new set). Once the command has reported success,
// every state must hold what it stored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "cli/dispatch.h"
#include "crash_fs.h"
#include "larder/db.h"
#include "settings/record_codec.h"
#include "settings/settings_db.h"
#include "settings/unfinished_change.h"
#include "sim_env.h"
#include "stored_entries.h"
#include "test_files.h"
#include "watched_files.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::map<uint32_t, dbEntry>;

// The database: the default container and containers 1001 to 1102, stored in
// id order on a fresh database, so that record i of the index starts at byte
// 20 * i. Record 102 then spans byte 2048 with the value's position before it
// and the low half of its length after it, so a rewrite of it in place torn
// there pairs the new position with the old length. kValueTarget's value
// spans byte 2048 of the data file inside its cpu field. Then 25 containers
// are stored and removed again, so that the index ends at byte 3060 and the
// next record appended spans byte 3072.
constexpr uint32_t kFirstId = 1001;
constexpr uint32_t kLastId = 1102;
constexpr uint32_t kRecordTarget = 1102;
constexpr uint32_t kValueTarget = 1023;
constexpr uint32_t kNewId = 5000;
// Beside the state directory.
constexpr const char* kImportFile = "import.json";

std::vector<uint32_t> fixtureIds() {
  std::vector<uint32_t> ids{0};
  for (uint32_t id = kFirstId; id <= kLastId; ++id) {
    ids.push_back(id);
  }
  return ids;
}

dbEntry fixtureEntry(uint32_t id) {
  if (id == 0) {
    return {0, 200, int64_t{4} << 30, int64_t{4} << 30, 64};
  }
  return {id, 300, int64_t{id - 1000} << 20, -1, 20 + id % 50};
}

std::set<uint32_t> ids(uint32_t first, uint32_t last) {
  std::set<uint32_t> out;
  for (uint32_t id = first; id <= last; ++id) {
    out.insert(id);
  }
  return out;
}

// The import file: containers 0 and 1001 to 1020 changed, 1091 to 1102
// removed, 6001 to 6005 added.
std::string importFile() {
  std::string json;
  auto add = [&json](const dbEntry& e) {
    json += format("%s{\"Id\": %u, \"Cpu\": %jd, \"Pmem\": %jd, \"Smem\": %jd, \"Nproc\": %jd}",
                   json.empty() ? "[" : ",\n ", e.Id, static_cast<intmax_t>(e.Cpu),
                   static_cast<intmax_t>(e.Pmem), static_cast<intmax_t>(e.Smem),
                   static_cast<intmax_t>(e.Nproc));
  };
  for (uint32_t id : fixtureIds()) {
    dbEntry e = fixtureEntry(id);
    e.Cpu += id <= 1020 ? 50 : 0;
    if (id <= 1090) {
      add(e);
    }
  }
  for (uint32_t id : ids(6001, 6005)) {
    add({id, 10, 1 << 20, 1 << 20, 5});
  }
  return json + "]\n";
}

std::string describe(const std::optional<dbEntry>& entry) {
  if (!entry) {
    return "nothing";
  }
  return format("{cpu %jd, pmem %jd, smem %jd, nproc %jd}", static_cast<intmax_t>(entry->Cpu),
                static_cast<intmax_t>(entry->Pmem), static_cast<intmax_t>(entry->Smem),
                static_cast<intmax_t>(entry->Nproc));
}

std::optional<dbEntry> find(const Entries& entries, uint32_t id) {
  auto it = entries.find(id);
  return it == entries.end() ? std::nullopt : std::optional(it->second);
}

// A state directory with the lock file, and a simulated facility that holds
// the database's containers.
class CrashStates : public testing::Test {
 protected:
  void SetUp() override {
    // Every state checked is opened and closed, which syncs its files: they
    // live in memory where the machine offers it.
    const fs::path base =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    tmp_.emplace("ward-crash", base.string());
    ASSERT_FALSE(tmp_->path().empty());
    work_ = tmp_->path();
    state_ = work_ + "/state";
    fs::create_directory(state_);
    fs::permissions(state_, fs::perms::owner_all);
    // The lock file exists, as after any earlier command: it is made outside
    // the engine's files and would otherwise look like an unrecorded change.
    std::ofstream(state_ + "/limits.lock");
    std::string facility;
    for (uint32_t id = kFirstId; id <= kLastId; ++id) {
      facility += format("container %u 1 1 1 1\n", id);
    }
    std::ofstream(work_ + "/sim-state") << facility;
    clearSimVariables();
    setenv("WARD_SIM_STATE", (work_ + "/sim-state").c_str(), 1);
    setenv("WARD_SIM_VOLATILE", "1", 1);
  }

  void TearDown() override { clearSimVariables(); }

  static void clearSimVariables() {
    for (const char* name : kSimVariables) {
      unsetenv(name);
    }
  }

  void storeFixture() {
    larder::FileSystem files;
    auto db = larderDBOpen(StatePaths{state_, files});
    ASSERT_TRUE(db) << db.error().message;
    // Values go back to back into the fresh data file, records of 20 bytes
    // into the index: check that the targets span the boundaries they are for.
    uint64_t valueAt = 0;
    uint64_t recordAt = 0;
    for (uint32_t id : fixtureIds()) {
      const dbEntry entry = fixtureEntry(id);
      ASSERT_TRUE(ContDBAddEntry(*db, entry));
      const size_t valueSize = ValToBinary(entry).size();
      if (id == kValueTarget) {
        ASSERT_LT(valueAt, 2048u);
        ASSERT_GT(valueAt + valueSize, 2048u);
      }
      if (id == kRecordTarget) {
        ASSERT_EQ(recordAt, 2040u);
      }
      valueAt += valueSize;
      recordAt += 20;
    }
    for (uint32_t id : ids(2001, 2025)) {
      ASSERT_TRUE(ContDBAddEntry(*db, fixtureEntry(id)));
    }
    for (uint32_t id : ids(2001, 2025)) {
      ASSERT_TRUE(db->engine()->Delete(KeyToBinary(id)));
    }
    ContDbClose(*db);
    ASSERT_EQ(fs::file_size(StatePaths{state_, files}.index()), 3060u);
  }

  // Runs one command in-process on the file system `files` with standard
  // input `input`; gives the status.
  int runCommand(larder::FileSystem& files, const std::vector<std::string>& args,
                 const std::string& input, Sink& out) {
    std::vector<std::string> argv{"wardctl"};
    for (const std::string& arg : args) {
      argv.push_back(arg == kImportFile ? work_ + "/" + kImportFile : arg);
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    testfiles::KeptAudit audit;
    const int status = run(argv, fds[0], out, state_, Host{files, audit});
    ::close(fds[0]);
    return status;
  }

  // The entries a database made of files holds, read through the settings
  // interface in a fresh directory of its own; or why it cannot be read.
  Result<Entries> entriesOf(const crashfs::DirFiles& files) {
    const testfiles::TempDir check("check", work_);
    if (check.path().empty()) {
      return std::unexpected(systemError("mkdtemp", work_ + "/check-XXXXXX", errno));
    }
    const std::string& dir = check.path();
    if (auto written = crashfs::materialise(files, dir); !written) {
      return std::unexpected(written.error());
    }
    larder::FileSystem host;
    auto db = larderDBOpen(StatePaths{dir, host});
    if (!db) {
      return fail("does not open: " + db.error().message);
    }
    auto list = allEntries(*db);
    if (!list) {
      return fail("does not read: " + list.error().message);
    }
    Entries entries;
    for (const dbEntry& e : *list) {
      if (!entries.emplace(e.Id, e).second) {
        return fail(format("container %u is stored twice", e.Id));
      }
    }
    return entries;
  }

  std::optional<testfiles::TempDir> tmp_;
  std::string work_;
  std::string state_;
};

// What a state must hold.
enum class Holds { EachOldOrNew, WholeOldOrNew };
// How the stored values of the changed entries change in length.
enum class Length { Any, Same, Longer };

struct Scenario {
  const char* tag;
  std::vector<std::string> args;  // kImportFile stands for the import file
  std::string input;              // standard input
  std::set<uint32_t> changed;     // the containers whose entries the command changes
  Holds holds = Holds::EachOldOrNew;
  Length length = Length::Any;
  bool newDatabase = false;  // the state directory holds no database yet
  // The command marks its change unfinished until the facility holds it; a
  // delete needs no mark: it removes the container from the facility first.
  bool marks = true;
};

std::string commandLine(const Scenario& scenario) {
  std::string line = "wardctl";
  for (const std::string& arg : scenario.args) {
    line += " " + arg;
  }
  if (!scenario.input.empty()) {
    std::string ids = scenario.input;
    std::replace(ids.begin(), ids.end(), '\n', ' ');
    line += " with \"" + ids.substr(0, ids.size() - 1) + "\" on standard input";
  }
  return line;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << commandLine(scenario); }

// What is wrong with a state that holds `got`, or "". `finished`: the command
// had returned when the crash came.
std::string judge(const Entries& got, const Entries& before, const Entries& after, Holds holds,
                  bool finished) {
  if (got == after || (!finished && holds == Holds::WholeOldOrNew && got == before)) {
    return "";
  }
  std::set<uint32_t> all;
  for (const Entries* entries : {&got, &before, &after}) {
    for (const auto& [id, entry] : *entries) {
      all.insert(id);
    }
  }
  std::string wrong;
  size_t count = 0;
  for (uint32_t id : all) {
    const auto held = find(got, id);
    const auto old = find(before, id);
    const auto now = find(after, id);
    if (held == now || (!finished && holds == Holds::EachOldOrNew && held == old)) {
      continue;
    }
    if (++count <= 3) {
      wrong += format("%scontainer %u holds %s, before %s, after %s", count > 1 ? "; " : "", id,
                      describe(held).c_str(), describe(old).c_str(), describe(now).c_str());
    }
  }
  if (count > 3) {
    wrong += format("; and %zu containers more", count - 3);
  }
  if (finished && !wrong.empty()) {
    return "the command had returned: " + wrong;
  }
  if (holds == Holds::WholeOldOrNew) {
    return "neither the whole old nor the whole new set: " + wrong;
  }
  return wrong;
}

// What is wrong with the mark of a state whose entries differ from before:
// "" when it is whole and names every changed container.
std::string unmarked(const crashfs::DirFiles& files, const Entries& got, const Entries& before) {
  if (got == before) {
    return "";
  }
  const auto file = files.find("limits.unfinished");
  if (file == files.end() || file->second.empty()) {
    return "entries changed, and no mark of an unfinished change";
  }
  const auto change = decodeUnfinished(file->second);
  if (!change) {
    return format("entries changed, and the mark (%zu bytes) does not read", file->second.size());
  }
  if (change->kind == ChangeKind::Sync || change->kind == ChangeKind::All) {
    return "";
  }
  std::set<uint32_t> named;
  for (const PriorEntry& prior : change->prior) {
    named.insert(prior.id);
  }
  for (const Entries* side : {&got, &before}) {
    for (const auto& [id, entry] : *side) {
      if (find(got, id) != find(before, id) && !named.contains(id)) {
        return format("container %u changed, and the mark does not name it", id);
      }
    }
  }
  return "";
}

class EveryCrashState : public CrashStates, public testing::WithParamInterface<Scenario> {};

TEST_P(EveryCrashState, OpensAndHoldsEachEntryFromBeforeOrAfter) {
  const Scenario& scenario = GetParam();
  if (!scenario.newDatabase) {
    storeFixture();
  }
  std::ofstream(work_ + "/" + kImportFile) << importFile();
  const std::string command = commandLine(scenario);

  auto durable = crashfs::snapshot(state_);
  ASSERT_TRUE(durable) << durable.error().message;
  auto before = entriesOf(*durable);
  ASSERT_TRUE(before) << before.error().message;
  Sink out;
  std::vector<crashfs::Event> events;
  {
    crashfs::Recorder recorder(state_);
    ASSERT_EQ(runCommand(recorder, scenario.args, scenario.input, out), 0)
        << command << ": " << out.text();
    events = recorder.events();
  }

  // The recording must account for every byte the command left on disk, or
  // the states built from it mean nothing.
  auto onDisk = crashfs::snapshot(state_);
  ASSERT_TRUE(onDisk) << onDisk.error().message;
  auto replayed = crashfs::replay(*durable, events);
  ASSERT_TRUE(replayed) << command << ": the recorded changes cannot be replayed, so one went "
                        << "unrecorded before: " << replayed.error().message;
  for (const auto& [name, bytes] : *onDisk) {
    EXPECT_TRUE(replayed->contains(name) && replayed->at(name) == bytes)
        << command << ": the recorded changes do not give " << name << " as it is on disk";
  }
  for (const auto& [name, bytes] : *replayed) {
    EXPECT_TRUE(onDisk->contains(name))
        << command << ": the recorded changes leave " << name << ", which is not on disk";
  }
  if (HasFailure()) {
    return;
  }

  // The command does what the scenario says it does.
  auto after = entriesOf(*onDisk);
  ASSERT_TRUE(after) << after.error().message;
  std::set<uint32_t> changed;
  for (const Entries* side : {&*before, &*after}) {
    for (const auto& [id, entry] : *side) {
      const auto old = find(*before, id);
      const auto now = find(*after, id);
      if (old == now) {
        continue;
      }
      changed.insert(id);
      if (old && now && scenario.length != Length::Any) {
        const size_t oldSize = ValToBinary(*old).size();
        const size_t newSize = ValToBinary(*now).size();
        EXPECT_TRUE(scenario.length == Length::Same ? newSize == oldSize : newSize > oldSize)
            << command << ": container " << id << " goes from " << oldSize << " to " << newSize
            << " bytes";
      }
    }
  }
  ASSERT_EQ(changed, scenario.changed) << command;

  // The run clears its mark of the unfinished change once the facility holds
  // everything; until then, every state whose entries changed must hold the
  // mark whole, naming the changed containers, for the next run to finish.
  // The default entry that opening stores in a new database changes no limit.
  Entries openedBefore = *before;
  openedBefore.emplace(0, kBuiltinDefault);
  size_t clearedAt = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].op == testfiles::FileOp::Truncate && events[i].name == "limits.unfinished" &&
        events[i].position == 0) {
      clearedAt = i;
    }
  }
  size_t states = 0;
  size_t finishedStates = 0;
  size_t failed = 0;
  std::string shown;
  size_t lastShownEvent = SIZE_MAX;
  auto built = crashfs::crashStates(*durable, events, [&](const crashfs::CrashState& state) {
    ++states;
    const bool finished = state.afterEvents == events.size();
    finishedStates += finished ? 1 : 0;
    auto got = entriesOf(state.files);
    std::string wrong =
        got ? judge(*got, *before, *after, scenario.holds, finished) : got.error().message;
    if (wrong.empty() && scenario.marks && state.afterEvents <= clearedAt && *got != *before) {
      wrong = unmarked(state.files, *got, openedBefore);
    }
    if (wrong.empty()) {
      return;
    }
    ++failed;
    // The first failing state after each event, which shows each kind of fault.
    if (state.afterEvents != lastShownEvent) {
      lastShownEvent = state.afterEvents;
      const std::string when =
          state.afterEvents == 0
              ? std::string("crash before the first event")
              : format("crash after event %zu of %zu (%s)", state.afterEvents, events.size(),
                       crashfs::describe(events[state.afterEvents - 1]).c_str());
      shown += "\n  " + when + ", " + state.variant + ": " + wrong;
    }
  });
  ASSERT_TRUE(built) << command << ": " << built.error().message;
  // A run that checked no state, or none but its end, proves nothing: every
  // run can end, and one that changed the database can be cut before its
  // end, leaving the old entries or a part of its change.
  EXPECT_GE(finishedStates, 1u) << command << ": no state of the run's end was checked";
  if (!scenario.changed.empty()) {
    EXPECT_GE(states - finishedStates, 1u)
        << command << ": no state before the run's end was checked (" << events.size()
        << " events)";
  }
  EXPECT_EQ(failed, 0u) << command << ": " << failed << " of " << states
                        << " crash states fail; the first after each event:" << shown;
}

std::string tagOf(const testing::TestParamInfo<Scenario>& info) { return info.param.tag; }

std::set<uint32_t> importChanges() {
  std::set<uint32_t> changed = ids(1001, 1020);
  changed.insert(0);
  changed.merge(ids(1091, 1102));
  changed.merge(ids(6001, 6005));
  return changed;
}

// Every container of the import file, as stored where there was nothing.
std::set<uint32_t> importedIds() {
  std::set<uint32_t> imported = ids(kFirstId, 1090);
  imported.insert(0);
  imported.merge(ids(6001, 6005));
  return imported;
}

INSTANTIATE_TEST_SUITE_P(
    WritingCommands, EveryCrashState,
    testing::Values(
        Scenario{
            "SetNewKey", {"set", "--wardid", "5000", "--cpu", "400", "--pmem", "1G"}, "", {kNewId}},
        Scenario{"SetSameLength",
                 {"set", "--wardid", std::to_string(kValueTarget), "--cpu", "400"},
                 "",
                 {kValueTarget},
                 Holds::EachOldOrNew,
                 Length::Same},
        Scenario{"SetLonger",
                 {"set", "--wardid", std::to_string(kRecordTarget), "--smem", "8G"},
                 "",
                 {kRecordTarget},
                 Holds::EachOldOrNew,
                 Length::Longer},
        Scenario{"Delete",
                 {"delete", "--wardid", "1051"},
                 "",
                 {1051},
                 Holds::EachOldOrNew,
                 Length::Any,
                 false,
                 false},
        Scenario{"DefaultContainer", {"set", "--wardid", "0", "--cpu", "250"}, "", {0}},
        Scenario{"ApplyMany",
                 {"apply-many", "--nproc", "30"},
                 format("1051\n%u\n%u\n%u\n", kValueTarget, kRecordTarget, kNewId),
                 {1051, kValueTarget, kRecordTarget, kNewId}},
        // The facility only: the database is not touched.
        Scenario{"DestroyMany", {"destroy-many"}, "1051\n1102\n", {}},
        Scenario{
            "Import", {"import-limits", kImportFile}, "", importChanges(), Holds::WholeOldOrNew},
        // An import on a server with no database yet: a crash before the
        // switch leaves none (or an empty one), never a damaged one.
        Scenario{"ImportInNewDatabase",
                 {"import-limits", kImportFile},
                 "",
                 importedIds(),
                 Holds::WholeOldOrNew,
                 Length::Any,
                 true},
        // The first entry creates the files, with the default entry.
        Scenario{"SetInNewDatabase",
                 {"set", "--wardid", "1005", "--cpu", "400"},
                 "",
                 {0, 1005},
                 Holds::EachOldOrNew,
                 Length::Any,
                 true}),
    tagOf);

struct SyncCase {
  const char* tag;
  testfiles::FileOp op;
  std::string refused;  // after the state directory; "" for the directory itself
  bool newDatabase;     // a first entry creates the files, so the directory must be synced
};

void PrintTo(const SyncCase& c, std::ostream* out) { *out << c.tag; }

class FailedSync : public CrashStates, public testing::WithParamInterface<SyncCase> {};

TEST_P(FailedSync, IsReportedAndLeavesTheOldOrTheNewEntry) {
  const SyncCase& c = GetParam();
  if (!c.newDatabase) {
    storeFixture();
  }
  const uint32_t id = c.newDatabase ? 1005 : kRecordTarget;
  std::optional<dbEntry> old;
  dbEntry stored{id, 400, -1, -1, -1};
  if (!c.newDatabase) {
    old = fixtureEntry(id);
    stored = *old;
    stored.Smem = int64_t{8} << 30;
  }
  const std::vector<std::string> args{"set", "--wardid", std::to_string(id),
                                      c.newDatabase ? "--cpu" : "--smem",
                                      c.newDatabase ? "400" : "8G"};
  Sink out;
  {
    testfiles::RefuseFileOp refuse(c.op, state_ + c.refused);
    EXPECT_EQ(runCommand(refuse, args, "", out), 1);
  }
  EXPECT_EQ(out.text(), "sync " + state_ + c.refused + ": input/output error\n");
  auto onDisk = crashfs::snapshot(state_);
  ASSERT_TRUE(onDisk) << onDisk.error().message;
  auto entries = entriesOf(*onDisk);
  ASSERT_TRUE(entries) << entries.error().message;
  const auto held = find(*entries, id);
  EXPECT_TRUE(held == stored || held == old) << describe(held);
}

INSTANTIATE_TEST_SUITE_P(
    OfTheDatabase, FailedSync,
    testing::Values(SyncCase{"DataFile", testfiles::FileOp::Sync, "/limits.db", false},
                    SyncCase{"IndexFile", testfiles::FileOp::Sync, "/limits.db.idx", false},
                    SyncCase{"DirectoryOfNewFiles", testfiles::FileOp::SyncDir, "", true}),
    [](const testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.tag); });

}  // namespace

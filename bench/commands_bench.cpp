// SPDX-License-Identifier: MIT
// Whole commands on large settings databases, in-process: list of 100,000
// containers in each mode, apply-all over 10,000 containers and apply-many and
// destroy-many of 1,000 ids with the simulator kept in memory, and export and
// import of 100,000 entries.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "limits/apply_ctl.h"
#include "limits/destroy_ctl.h"
#include "limits/list_ctl.h"
#include "limits/transfer_ctl.h"
#include "settings/settings_db.h"

namespace {

namespace fs = std::filesystem;

// A state directory holding `count` containers with a mix of own and
// inherited values, in a work directory that also holds the export and import
// files: the tool refuses to write an export into its own state directory.
struct Fixture {
  explicit Fixture(size_t count) {
    std::string tmpl = (fs::temp_directory_path() / "wardctl-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    const std::string stateDir = dir + "/state";
    if (mkdir(stateDir.c_str(), 0700) != 0) {
      std::abort();
    }
    paths.dir = stateDir;
    std::vector<dbEntry> entries;
    entries.reserve(count);
    entries.push_back(dbEntry{0, 100, 2147483648, 2147483648, 16});
    for (uint32_t id = 1000; entries.size() < count; ++id) {
      entries.push_back(dbEntry{id, id % 3 ? -1 : 200, id % 5 ? -1 : 1073741824, -1,
                                id % 7 ? -1 : 50});
    }
    if (!replaceDatabase(paths, entries)) {
      std::abort();
    }
  }
  ~Fixture() { fs::remove_all(dir); }

  std::string dir;  // the work directory
  larder::FileSystem files;
  StatePaths paths{"", files};
};

void listBench(benchmark::State& state, cliFlags flags) {
  Fixture fixture(static_cast<size_t>(state.range(0)));
  const int devnull = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    Sink out(devnull);
    if (!listCtl(out, fixture.paths, false, flags)) {
      state.SkipWithError("list failed");
    }
  }
  close(devnull);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ListPlain(benchmark::State& state) { listBench(state, cliFlags{}); }
void BM_ListJson(benchmark::State& state) { listBench(state, cliFlags{.mode = OutputMode::Json}); }
void BM_ListTable(benchmark::State& state) { listBench(state, cliFlags{.mode = OutputMode::ShortTable}); }
BENCHMARK(BM_ListPlain)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJson)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListTable)->Arg(100000)->Unit(benchmark::kMillisecond);

// The simulator's state file holds `count` containers from id 1000 on; with
// WARD_SIM_VOLATILE it is read once per facility handle and never written.
struct VolatileFacility {
  VolatileFacility(const std::string& dir, uint32_t count) {
    const std::string simState = dir + "/sim-state";
    std::ofstream sim(simState);
    for (uint32_t id = 1000; id < 1000 + count; ++id) {
      sim << "container " << id << " 100 2147483648 2147483648 16\n";
    }
    setenv("WARD_SIM_STATE", simState.c_str(), 1);
    setenv("WARD_SIM_VOLATILE", "1", 1);
  }
  ~VolatileFacility() {
    unsetenv("WARD_SIM_VOLATILE");
    unsetenv("WARD_SIM_STATE");
  }
};

void BM_ApplyAll(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  Fixture fixture(count);
  // The facility already holds every container, so the figure is the tool's
  // own work.
  const VolatileFacility facility(fixture.dir, static_cast<uint32_t>(count - 1));
  for (auto _ : state) {
    AuditTrail trail;
    if (!applyAllCtl(fixture.paths, cliFlags{}, true, trail)) {
      state.SkipWithError("apply-all failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyAll)->Arg(10000)->Unit(benchmark::kMillisecond);

// apply-many --cpu 150 of state.range(0) ids spread over 100,000 stored
// containers: one open of the database and of the facility for the run.
void BM_ApplyMany(benchmark::State& state) {
  Fixture fixture(100000);
  const VolatileFacility facility(fixture.dir, 0);
  const auto ids = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    limitOpts opts;
    opts.values[limitIndex("cpu")] = 150;
    AuditTrail trail;
    ApplyManyRun many(fixture.paths, opts, cliFlags{}, trail);
    std::vector<int64_t> list;
    for (uint32_t i = 0; i < ids; ++i) {
      list.push_back(1000 + i * (100000 / ids));
    }
    if (!many.applyAll(list, {})) {
      state.SkipWithError("apply-many failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyMany)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DestroyMany(benchmark::State& state) {
  Fixture fixture(1);
  const auto ids = static_cast<uint32_t>(state.range(0));
  const VolatileFacility facility(fixture.dir, ids);
  for (auto _ : state) {
    AuditTrail trail;
    DestroyManyRun many(trail);
    for (uint32_t id = 1000; id < 1000 + ids; ++id) {
      if (!many.destroy(id)) {
        state.SkipWithError("destroy-many failed");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DestroyMany)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Export(benchmark::State& state) {
  Fixture fixture(static_cast<size_t>(state.range(0)));
  const std::string file = fixture.dir + "/export.json";
  for (auto _ : state) {
    if (!exportDatabase(fixture.paths, file, cliFlags{})) {
      state.SkipWithError("export failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Export)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
  Fixture fixture(static_cast<size_t>(state.range(0)));
  const std::string file = fixture.dir + "/import.json";
  if (!exportDatabase(fixture.paths, file, cliFlags{})) {
    std::abort();
  }
  const VolatileFacility facility(fixture.dir, 0);
  for (auto _ : state) {
    AuditTrail trail;
    if (!importDatabase(fixture.paths, file, cliFlags{}, trail)) {
      state.SkipWithError("import failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Import)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// The settings store with 100,000 containers: opening (one replay of the whole
// index), listing every entry, decoding the stored values, storing one entry,
// and replacing everything.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "settings/record_codec.h"
#include "settings/record_decoder.h"
#include "settings/settings_db.h"

namespace {

constexpr size_t kContainers = 100000;

std::vector<dbEntry> containers() {
  std::vector<dbEntry> entries{kBuiltinDefault};
  for (uint32_t id = 1000; entries.size() < kContainers; ++id) {
    entries.push_back({id, 200, 1073741824, -1, id % 3 == 0 ? -1 : 64});
  }
  return entries;
}

// A state directory holding a database of 100,000 entries, stored one by one
// as the set command does.
class Store {
 public:
  Store() {
    char pattern[] = "/tmp/store-bench-XXXXXX";
    paths_.dir = mkdtemp(pattern);
    auto db = larderDBOpen(paths_);
    for (const dbEntry& entry : containers()) {
      (void)ContDBAddEntry(*db, entry);
    }
  }
  ~Store() { std::filesystem::remove_all(paths_.dir); }
  const StatePaths& paths() const { return paths_; }

 private:
  larder::FileSystem files_;  // as one run of the tool has
  StatePaths paths_{"", files_};
};

void BM_OpenAndClose(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    auto db = larderDBOpen(store.paths());
    benchmark::DoNotOptimize(db->engine());
  }
}
BENCHMARK(BM_OpenAndClose)->Unit(benchmark::kMillisecond);

void BM_OpenAndIterate(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    auto db = larderDBOpen(store.paths());
    std::vector<dbEntry> entries;
    auto walked = ContDBForEach(*db, [&entries](const dbEntry& entry) {
      entries.push_back(entry);
      return true;
    });
    if (!walked || entries.size() != kContainers) {
      state.SkipWithError("iteration failed");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kContainers));
}
BENCHMARK(BM_OpenAndIterate)->Unit(benchmark::kMillisecond);

// What one set command costs the store: open, read the default and the
// container's entry, store it, close (both files flushed to disk).
void BM_SetOneEntry(benchmark::State& state) {
  Store store;
  int64_t cpu = 1;
  for (auto _ : state) {
    auto db = larderDBOpen(store.paths());
    (void)ContDBGetDefault(*db);
    (void)ContDBGetOrEmpty(*db, 50000);
    if (!ContDBAddEntry(*db, {50000, ++cpu % 400, 1073741824, -1, 64})) {
      state.SkipWithError("set failed");
    }
  }
}
BENCHMARK(BM_SetOneEntry)->Unit(benchmark::kMillisecond);

// Storing one entry in an open database, without the open and the flush.
void BM_SetInOpenDatabase(benchmark::State& state) {
  Store store;
  auto db = larderDBOpen(store.paths());
  int64_t cpu = 1;
  for (auto _ : state) {
    if (!ContDBAddEntry(*db, {50000, ++cpu % 400, 1073741824, -1, 64})) {
      state.SkipWithError("set failed");
    }
  }
}
BENCHMARK(BM_SetInOpenDatabase)->Unit(benchmark::kMicrosecond);

// The value decoder alone, over the stored bytes of 100,000 entries.
void BM_DecodeValues(benchmark::State& state) {
  std::vector<std::string> values;
  for (const dbEntry& entry : containers()) {
    values.push_back(ValToBinary(entry));
  }
  for (auto _ : state) {
    for (const std::string& value : values) {
      auto entry = BinaryToVal(value);
      benchmark::DoNotOptimize(entry);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_DecodeValues)->Unit(benchmark::kMillisecond);

void BM_ReplaceDatabase(benchmark::State& state) {
  Store store;
  const std::vector<dbEntry> entries = containers();
  for (auto _ : state) {
    if (!replaceDatabase(store.paths(), entries)) {
      state.SkipWithError("replace failed");
    }
  }
}
BENCHMARK(BM_ReplaceDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

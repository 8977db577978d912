// SPDX-License-Identifier: MIT
// A listing of 100,000 containers in each of the three modes: the cost a
// `list` adds on top of reading the database. Into an in-memory sink, and into
// /dev/null through a file sink as the binary writes to standard output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "output/listing.h"

namespace {

constexpr uint32_t kRows = 100000;

void printLimits(Sink& sink, bool json, int64_t human) {
  Listing(sink, limitsHeader(), outputMode(json, human)).print([](Listing& rows) {
    for (uint32_t id = 0; id < kRows; ++id) {
      // A mix of set, unlimited and large values, as a real database holds.
      const int64_t cpu = id % 7 == 0 ? 0 : 100 + id % 300;
      const int64_t pmem = int64_t{1} << (20 + id % 14);
      const int64_t smem = id % 5 == 0 ? 0 : 2147483648;
      rows.printObject(id + 1000, {cpu, pmem, smem, id % 64});
    }
  });
}

void inMemory(benchmark::State& state, bool json, int64_t human) {
  for (auto _ : state) {
    Sink sink;
    printLimits(sink, json, human);
    benchmark::DoNotOptimize(sink.text().data());
    state.counters["bytes"] = static_cast<double>(sink.text().size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void toDevNull(benchmark::State& state, bool json, int64_t human) {
  const int fd = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    Sink sink(fd);
    printLimits(sink, json, human);
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK_CAPTURE(inMemory, plain, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inMemory, table_short, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inMemory, json, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(toDevNull, plain, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(toDevNull, table_short, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(toDevNull, json, true, 0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// SPDX-License-Identifier: MIT
// Any command line (the input cut into arguments at NUL bytes) parses into a
// command without a crash, and the limits of a command that sets them are
// values the facility can hold: each -1 (not given) or above, cpu and nproc
// within 32 signed bits.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/grammar.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"wardctl", ""};
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const parsedCommand parsed = parseCmds(args);
  if (parsed.code == cmd::Run && parsed.command->limitOptions) {
    const limitOpts& o = parsed.limitOpts;
    check(o.cpu >= -1 && o.cpu <= INT32_MAX && o.nproc >= -1 && o.nproc <= INT32_MAX);
    check(o.pmem >= -1 && o.smem >= -1);
    check(!o.unlimited || (o.cpu == 0 && o.nproc == 0 && o.pmem == 0 && o.smem == 0));
  }
  return 0;
}

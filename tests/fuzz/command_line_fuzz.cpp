// SPDX-License-Identifier: MIT
// Any command line (the input cut into arguments at NUL bytes) parses into a
// command without a crash, and the limits of a command that sets them are
// values the facility can hold: each -1 (not given) or above, and none above
// what the facility holds (cpu and nproc: 32 signed bits).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands.h"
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
    for (size_t i = 0; i < kLimitCount; ++i) {
      check(o.values[i] >= -1 && o.values[i] <= kLimitKinds[i].highest);
      check(!o.unlimited || o.values[i] == 0);
    }
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// A broken property of a fuzz target is a crash, which libFuzzer reports
// with the input that caused it.
#pragma once

#include <cstdlib>

inline void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// SPDX-License-Identifier: MIT
// The one wall between the libraries' C++ and their C callers.
#pragma once

#include <cerrno>
#include <new>

namespace capi {

// Runs body, whose result is a code; no exception may leave a C function,
// and the only one expected is bad_alloc.
template <class F>
int guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  } catch (...) {
    return EIO;
  }
}

}  // namespace capi

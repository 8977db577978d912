// SPDX-License-Identifier: MIT
#include "larder/file_hooks.h"

#include <utility>

namespace larder {

namespace {

FileHooks* hooks = nullptr;

}  // namespace

FileHooks* setFileHooksForTesting(FileHooks* installed) { return std::exchange(hooks, installed); }

int refusal(const FileEvent& event) { return hooks != nullptr ? hooks->before(event) : 0; }

void done(const FileEvent& event) {
  if (hooks != nullptr) {
    hooks->after(event);
  }
}

}  // namespace larder

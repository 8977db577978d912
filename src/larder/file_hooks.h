// SPDX-License-Identifier: MIT
// A test seam for what cannot be provoked for real: a power cut and a disk
// that fails a sync. Every change the engine makes to the file system passes
// here: before() may refuse it with an errno (0 lets it happen), after() sees
// it done. Only tests install hooks; they are process-wide and not
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace larder {

enum class FileOp { Create, Write, Truncate, Sync, Rename, Remove, SyncDir };
struct FileEvent {
  FileOp op;
  std::string_view path{};    // the file, or the directory of SyncDir
  std::string_view target{};  // Rename: the new name
  uint64_t position = 0;    // Write: where; Truncate: the new length
  std::string_view bytes{};   // Write: what
};
class FileHooks {
 public:
  virtual ~FileHooks() = default;
  virtual int before(const FileEvent& /*event*/) { return 0; }
  virtual void after(const FileEvent& /*event*/) {}
};
// Installs hooks (nullptr removes them); gives the hooks installed before.
FileHooks* setFileHooksForTesting(FileHooks* hooks);

// For the file layer: asks the installed hooks whether a change may happen (0
// when it may), and tells them it happened.
[[nodiscard]] int refusal(const FileEvent& event);
void done(const FileEvent& event);

}  // namespace larder

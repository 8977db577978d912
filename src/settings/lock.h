// SPDX-License-Identifier: MIT
// The lock file that keeps concurrent runs of the tool apart: a whole-file
// advisory lock (flock) on limits.lock, shared for readers, exclusive for
// writers. Every operation that opens the database holds it from before the
// open until after the close. The lock file is never written to or removed.
#pragma once

#include "common/error.h"
#include "larder/dir_anchor.h"
#include "larder/file.h"
#include "settings/paths.h"

enum class LockKind { Shared, Exclusive };

// A held lock. Move-only; the destructor unlocks, then closes the lock file.
class DbLock {
 public:
  // Reaches the state directory through its checks (state_dir.h), which
  // anchor its files to one descriptor in paths.files() while the lock is
  // held, opens (creating, 0600) the lock file and locks it. With nowait a
  // lock held elsewhere fails at once with "database already locked.
  // Error"; without it the call waits. A missing
  // directory fails with "open DIR/limits.lock: no such file or directory".
  // The lock file must be a regular file with one name; a link, a FIFO or a
  // device there is refused. A shared lock on a read-only file system that
  // has no lock file is taken as held: nobody can write there.
  [[nodiscard]] static Result<DbLock> take(const StatePaths& paths, LockKind kind, bool nowait);

  DbLock(DbLock&& other) noexcept;
  DbLock& operator=(DbLock&& other) noexcept;
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  ~DbLock();

 private:
  DbLock(larder::DirAnchor anchor, larder::File file)
      : anchor_(std::move(anchor)), file_(std::move(file)) {}
  void release() noexcept;

  larder::DirAnchor anchor_;  // dropped after the lock is released
  larder::File file_;         // not open when nothing needs locking
};

// SPDX-License-Identifier: MIT
// The settings database: one stored dbEntry per container, keyed by the
// container id as 4 big-endian bytes, in the larder engine at StatePaths::db().
// The caller holds the lock (settings/lock.h) around every function here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "settings/db_entry.h"
#include "settings/paths.h"

namespace larder {
class Db;
}

// The settings of the default container (container 0) when none are stored,
// and the values that fill its unset (-1) fields: each limit's builtin in
// kLimitKinds (cpu 100, pmem and smem 2147483648, nproc 16).
inline constexpr dbEntry kBuiltinDefault = builtinEntry();

// An open settings database. Move-only; the destructor closes it (ContDbClose).
class SettingsDb {
 public:
  SettingsDb(SettingsDb&& other) noexcept;
  SettingsDb& operator=(SettingsDb&& other) noexcept;
  SettingsDb(const SettingsDb&) = delete;
  SettingsDb& operator=(const SettingsDb&) = delete;
  ~SettingsDb();

  // The open engine database; nullptr once closed.
  [[nodiscard]] larder::Db* engine() const { return db_.get(); }

 private:
  explicit SettingsDb(std::shared_ptr<larder::Db> db);
  std::shared_ptr<larder::Db> db_;

  friend Result<SettingsDb> larderDBOpen(const StatePaths& paths);
  friend Result<SettingsDb> larderDBOpenForReading(const StatePaths& paths);
  friend void ContDbClose(SettingsDb& db);
};

// Opens (creating both files with mode 0600 when missing) the database at
// paths.db(), on paths.files().
[[nodiscard]] Result<SettingsDb> larderDBOpen(const StatePaths& paths);

// Opens the database at paths.db() for reading only: nothing in the files is
// written, cut or created, so that listing works on a read-only directory and
// never repairs damage by dropping it. A database that does not exist yet is
// created as larderDBOpen does where the directory allows it, and read as
// empty where it does not.
[[nodiscard]] Result<SettingsDb> larderDBOpenForReading(const StatePaths& paths);

// Calls visit(entry) for every stored entry in ascending id order, until it
// returns false, decoding each value as it comes: 100,000 entries take no
// memory of their own. The first value that cannot be read or decoded ends
// the call with its message, after the entries before it were visited, so a
// caller that must not act on half the entries checks first
// (ContDBCheckAll).
// Keep leaves the database's pages mapped for the next walk; Release gives
// them back as the walk moves on, for a walk beside a large allocation of the
// caller (the facility's table, while an import applies every entry).
enum class WalkPages { Keep, Release };
[[nodiscard]] Result<void> ContDBForEach(SettingsDb& db,
                                         const std::function<bool(const dbEntry&)>& visit,
                                         WalkPages pages = WalkPages::Keep);

// Decodes every stored entry without keeping any: the number of entries, or
// the failure of the first in id order that cannot be read or decoded. A
// caller that must not act on half the entries checks them this way first.
[[nodiscard]] Result<size_t> ContDBCheckAll(SettingsDb& db, WalkPages pages = WalkPages::Keep);

// Makes every change made through db durable; a writer calls it before it
// reports success, and a failure is its error.
[[nodiscard]] Result<void> ContDBCommit(SettingsDb& db);

// Flushes both files to disk and closes them. Idempotent; errors are ignored.
void ContDbClose(SettingsDb& db);

// The default container's effective settings: its stored entry with every -1
// replaced by the built-in value. Stores kBuiltinDefault when none is stored,
// unless db is open for reading only.
[[nodiscard]] Result<dbEntry> ContDBGetDefault(SettingsDb& db);

// Stores entry under its own Id, replacing what was stored there.
[[nodiscard]] Result<void> ContDBAddEntry(SettingsDb& db, const dbEntry& entry);

// The stored entry of container id, or {Id 0, -1, -1, -1, -1} when none is.
[[nodiscard]] Result<dbEntry> ContDBGetOrEmpty(SettingsDb& db, uint32_t id);

// Whether container id has a stored entry, without reading it; damage of
// the records that say so fails it.
[[nodiscard]] Result<bool> ContDBHasEntry(SettingsDb& db, uint32_t id);

// Removes the entry of container id ("Error: key not found" when there is none).
[[nodiscard]] Result<void> ContDBDelEntry(SettingsDb& db, uint32_t id);

// Switches the database to exactly `entries` in one atomic step: every reader,
// also after a crash at any moment, sees either the old database or the new
// one. A later entry with the same Id replaces an earlier one. The stored
// values are those ContDBAddEntry writes. The database must not be open on
// paths.files().
[[nodiscard]] Result<void> replaceDatabase(const StatePaths& paths,
                                           std::span<const dbEntry> entries);

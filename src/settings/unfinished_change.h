// SPDX-License-Identifier: MIT
// The mark of an unfinished change. A run that changes limits stores what
// the facility is to hold first, then marks the change, then changes the
// facility, and clears the mark after its last change there. A run killed
// in between leaves the mark; the next run that changes limits, and the boot
// unit, find it and finish the change from the database. For each container
// whose stored entry the run replaced, the mark keeps the entry from before,
// so that a value the facility refuses while the change is finished leaves
// stored what the refused run would have left: the entry from before.
//
// The file limits.unfinished beside the database: empty (or missing) when no
// change is unfinished. Otherwise, written to disk and never to be changed:
//
//   magic     4 bytes  "WUC1"
//   kind      1 byte   ChangeKind
//   count     4 bytes  big-endian: the number of prior entries
//   prior     count times 37 bytes: the container id (4 bytes big-endian),
//             1 when it had a stored entry and 0 when it had none, then Cpu,
//             Pmem, Smem and Nproc of that entry (8 bytes each, big-endian
//             two's complement; 0 when none was stored)
//   check     8 bytes  big-endian FNV-1a (64 bits) of every byte before it
//
// A file that is not empty and does not read this way (a write torn by a
// power cut, which can only happen before anything else of the change was
// written, or a file of another version) reads as ChangeKind::Sync without
// prior entries: the whole facility is made to match the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "larder/file.h"
#include "settings/db_entry.h"
#include "settings/paths.h"

// What the unfinished change was, and so what finishing it does.
enum class ChangeKind : char {
  Entries = 'E',   // containers other than 0 stored and applied one by one
  Defaults = 'D',  // container 0 changed, and carried to every container
  All = 'A',       // apply-all: the facility made to hold exactly the stored containers
  Sync = 'S',      // every container applied from the database (import, or unknown)
};

// A container's stored entry before the change; `stored` false when it had none.
struct PriorEntry {
  uint32_t id = 0;
  bool stored = false;
  dbEntry entry{};

  bool operator==(const PriorEntry&) const = default;
};

struct UnfinishedChange {
  ChangeKind kind = ChangeKind::Sync;
  std::vector<PriorEntry> prior;

  bool operator==(const UnfinishedChange&) const = default;
};

[[nodiscard]] std::string encodeUnfinished(const UnfinishedChange& change);
// nullopt when bytes is not one whole mark.
[[nodiscard]] std::optional<UnfinishedChange> decodeUnfinished(std::string_view bytes);

// The mark file of one state directory, open while the exclusive lock is
// held, on the paths' file system, which must outlive it. Move-only.
class ChangeMark {
 public:
  // Opens the mark, creating it empty (mode 0600) when missing. Like the
  // database's files it must be the tool's own regular file with one name.
  [[nodiscard]] static Result<ChangeMark> open(const StatePaths& paths);

  // The unfinished change the mark names, or nullopt when it is empty.
  [[nodiscard]] Result<std::optional<UnfinishedChange>> read() const;
  // Marks change as unfinished; on disk before it returns, so that nothing
  // the facility is told afterwards can outlive a power cut without it.
  [[nodiscard]] Result<void> set(const UnfinishedChange& change);
  // Clears the mark. Not synced: a mark that comes back after a power cut
  // only makes the next run apply again what is applied already.
  [[nodiscard]] Result<void> clear();
  // Whether a change is marked, as this run last read or wrote it.
  [[nodiscard]] bool marked() const { return marked_; }

 private:
  ChangeMark(const larder::FileSystem& files, larder::File file, std::string dir, bool marked)
      : files_(&files), file_(std::move(file)), dir_(std::move(dir)), marked_(marked) {}
  const larder::FileSystem* files_;
  larder::File file_;
  std::string dir_;      // synced once after the mark was made, with its first change
  bool marked_ = false;
};

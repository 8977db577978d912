// SPDX-License-Identifier: MIT
// Power loss for tests. A Recorder is an engine file system that watches
// every change made through it to the files of one directory; crashStates()
// then builds each state a power cut at any moment of that run could leave on
// disk, for a test to open and check.
//
// The disk model:
// - What a snapshot taken before the run holds is durable.
// - A file's content is its durable content plus its writes and truncations
//   since its last sync; a sync makes them durable. A rename moves the file,
//   pending data and all, to its new name.
// - Create, rename and remove change the directory and are durable once the
//   directory is synced; a crash keeps a prefix, in order, of the changes
//   made since.
// - Of a file's pending changes a crash keeps none, all, all but one (any one
//   may be lost while later ones land), or the earlier ones plus a pending
//   write torn at a 512-byte sector boundary: the sectors before it land, the
//   rest of that write and every later change are lost.
// One file varies at a time while the others are at "none" or at "all", and
// identical states count once, so that a run of a few dozen changes gives
// dozens to a few thousand states rather than their full cross product.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "larder/file.h"
#include "watched_files.h"

namespace crashfs {

inline constexpr uint64_t kSectorSize = 512;

// The regular files of a directory by name, with their bytes.
using DirFiles = std::map<std::string, std::string>;

// The regular files directly in dir.
[[nodiscard]] Result<DirFiles> snapshot(const std::string& dir);
// Writes files into the existing directory dir, each with mode 0600.
[[nodiscard]] Result<void> materialise(const DirFiles& files, const std::string& dir);

// One change to a file of the watched directory; names are relative to it.
struct Event {
  testfiles::FileOp op;
  std::string name;       // empty for a sync of the directory
  std::string target;     // rename: the new name
  uint64_t position = 0;  // write: where; truncate: the new length
  std::string bytes;      // write: what
};
// "write limits.db at 2040, 20 bytes", "rename a to b", "sync directory", ...
[[nodiscard]] std::string describe(const Event& event);

// Records the changes made through it to the files directly in dir (and
// syncs of dir itself); changes elsewhere are not kept. Refuses nothing.
class Recorder : public testfiles::WatchedFileSystem {
 public:
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {}

  void after(const testfiles::FileEvent& event) const override;
  [[nodiscard]] const std::vector<Event>& events() const { return events_; }

 private:
  std::string dir_;
  mutable std::vector<Event> events_;
};

// One state a crash can leave.
struct CrashState {
  size_t afterEvents = 0;  // the crash came after this many events of the run
  std::string variant;     // which pending changes landed, in words
  DirFiles files;
};

// Calls visit for the crash states of a run that started from the durable
// files and made events, in the order of the events: once for each distinct
// state before the last event, and once more for each state the run's end can
// leave (afterEvents == events.size()), also if it was visited before. Fails,
// naming the event, when an event does not fit the files the model knows (a
// change the recorder did not see came before it).
[[nodiscard]] Result<void> crashStates(const DirFiles& durable, std::span<const Event> events,
                                       const std::function<void(const CrashState&)>& visit);

// The directory as the run leaves it when every change lands: what a
// snapshot after the run must equal if the recording is complete.
[[nodiscard]] Result<DirFiles> replay(const DirFiles& durable, std::span<const Event> events);

}  // namespace crashfs

// SPDX-License-Identifier: MIT
// The drop-in files of user slices: the facility's own below
// ROOT/etc/systemd/system (written whole or not at all), and, for deciding
// what a running slice may be given, which file decides each of the four
// directives as systemd applies a slice's files. Of a file not ours only
// the names of the directives it sets are read, never a value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "../tree.h"
#include "systemd_units.h"

namespace kf::sd {

inline constexpr int64_t kTemplateScope = -1;  // container 0's directory, user-.slice.d

// What decides one directive of a slice: no file (systemd's default); a
// drop-in of ours whose value is known; a file of someone else's in the
// directories that every user slice reads (user-.slice.d, slice.d: the
// same value for every user slice); any other file (the slice's own unit
// file, another drop-in of its own directory, a file of ours hidden by one
// of the same name, one that cannot be read).
enum class Source { kNone, kOurs, kTemplate, kOther };
struct Decider {
  Source source = Source::kNone;
  Value value;  // for kOurs
};
using Deciders = std::array<Decider, 4>;

// Writes text as name below dir: a temporary file of a name systemd never
// reads (no .conf ending), synced, then renamed over name, so that a slice
// loading meanwhile reads the old file or the new one, never half of one.
// 0 or an errno.
int writeAtomic(int dir, const char* name, const std::string& text);

class DropIns {
 public:
  // PID 1's unit directories, in its order of precedence.
  void open(const std::string& root, std::vector<std::string> unitPath);

  // A drop-in of ours named name, in slice uid's directory (scope >= 0) or
  // the template's: 0, ENOENT or an errno.
  int read(int64_t scope, const char* name, std::string& text);
  // Writes (text set) or removes (text empty) a drop-in of ours; the
  // directory of a slice goes with its last file, and one made for a file
  // that could not be written goes again.
  int write(int64_t scope, const char* name, const std::optional<std::string>& text);
  bool hasOwn(uint32_t uid);
  int ownIds(std::vector<uint32_t>& ids);
  // Whether a unit file of slice uid's own lies in a unit directory (a
  // mask is a link of it to /dev/null).
  bool hasUnitFile(uint32_t uid);
  // Whether slice uid has a drop-in directory of its own in any unit
  // directory.
  bool hasOwnDir(uint32_t uid);
  // What decides each directive of slice uid, as systemd applies its files.
  Deciders deciders(uint32_t uid);
  // The scopes whose directories write() made since the last call.
  std::vector<int64_t> takeNewDirs();

 private:
  // One file and the directives it sets: rank orders two files of one name
  // (the lower hides the other), 3 * its unit directory + its level (0 the
  // slice's own directory, 1 user-.slice.d, 2 slice.d).
  struct File {
    std::string name;
    size_t rank;
    std::array<std::optional<Decider>, 4> sets;
  };
  const std::unordered_set<std::string>& listed(size_t dir);
  bool exists(size_t dir, const std::string& name);
  bool listedAnywhere(const std::string& name);
  void readDir(size_t dir, size_t level, const std::string& dirName, const char* ours,
               std::vector<File>& out);
  int controlDir(Fd& out, bool create);

  std::string root_;
  std::string etc_;  // ROOT/etc/systemd/system
  std::vector<std::string> unitPath_;
  size_t etcIndex_ = SIZE_MAX;  // of etc_ in unitPath_
  // The names in each unit directory, read once; etc_'s kept up to date.
  std::vector<std::optional<std::unordered_set<std::string>>> listed_;
  static constexpr int kLookupsBeforeListing = 256;
  int lookups_ = 0;
  // The files every user slice reads, read once until the template changes.
  std::optional<std::vector<File>> templateFiles_;
  std::vector<int64_t> newDirs_;
};

}  // namespace kf::sd

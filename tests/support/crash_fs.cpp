// SPDX-License-Identifier: MIT
#include "crash_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

namespace crashfs {

namespace {

using testfiles::FileOp;

// A write or truncation not yet synced.
struct Change {
  bool truncate = false;
  uint64_t position = 0;  // where the write starts, or the length cut to
  std::string bytes;
};

struct FileModel {
  std::string durable;
  std::vector<Change> pending;
};

// A create, rename or remove not yet made durable by a sync of the directory.
struct DirChange {
  FileOp op;
  std::string name;
  std::string target;
  size_t file = 0;  // create: the file made
};

// Names of the directory, each naming a file of the model by its number.
using Names = std::map<std::string, size_t>;

void applyChange(std::string& bytes, const Change& change) {
  if (change.truncate) {
    bytes.resize(change.position);
    return;
  }
  const size_t end = change.position + change.bytes.size();
  if (bytes.size() < end) {
    bytes.resize(end, '\0');
  }
  bytes.replace(change.position, change.bytes.size(), change.bytes);
}

// The durable content with the pending changes for which keep(i) holds.
template <class Keep>
std::string withChanges(const FileModel& file, Keep keep) {
  std::string bytes = file.durable;
  for (size_t i = 0; i < file.pending.size(); ++i) {
    if (keep(i)) {
      applyChange(bytes, file.pending[i]);
    }
  }
  return bytes;
}

std::string describeChange(const Change& change) {
  if (change.truncate) {
    return format("truncate to %ju bytes", static_cast<uintmax_t>(change.position));
  }
  return format("write at %ju, %zu bytes", static_cast<uintmax_t>(change.position),
                change.bytes.size());
}

// One way a file's pending changes can end up after a crash.
struct Variant {
  std::string label;
  std::string bytes;
};

std::vector<Variant> variantsOf(const FileModel& file) {
  const size_t n = file.pending.size();
  std::vector<Variant> out;
  out.push_back({format("none of %zu pending changes", n), file.durable});
  if (n == 0) {
    return out;
  }
  out.push_back(
      {format("all %zu pending changes", n), withChanges(file, [](size_t) { return true; })});
  for (size_t lost = 0; n > 1 && lost < n; ++lost) {
    out.push_back({format("all pending changes but %zu of %zu (%s)", lost + 1, n,
                          describeChange(file.pending[lost]).c_str()),
                   withChanges(file, [lost](size_t i) { return i != lost; })});
  }
  for (size_t torn = 0; torn < n; ++torn) {
    const Change& change = file.pending[torn];
    if (change.truncate) {
      continue;
    }
    const uint64_t end = change.position + change.bytes.size();
    for (uint64_t cut = (change.position / kSectorSize + 1) * kSectorSize; cut < end;
         cut += kSectorSize) {
      std::string bytes = withChanges(file, [torn](size_t i) { return i < torn; });
      applyChange(bytes, {false, change.position,
                          change.bytes.substr(0, static_cast<size_t>(cut - change.position))});
      out.push_back({format("change %zu of %zu (%s) torn at byte %ju, later ones lost", torn + 1, n,
                            describeChange(change).c_str(), static_cast<uintmax_t>(cut)),
                     std::move(bytes)});
    }
  }
  return out;
}

void applyDirChange(Names& names, const DirChange& change) {
  switch (change.op) {
    case FileOp::Create:
      names[change.name] = change.file;
      break;
    case FileOp::Rename:
      if (auto it = names.find(change.name); it != names.end()) {
        const size_t file = it->second;
        names.erase(it);
        names[change.target] = file;
      }
      break;
    default:  // Remove
      names.erase(change.name);
      break;
  }
}

// The directory and its files as the events so far left them, split into what
// is durable and what is pending.
class DiskModel {
 public:
  explicit DiskModel(const DirFiles& durable) {
    for (const auto& [name, bytes] : durable) {
      durableNames_[name] = files_.size();
      files_.push_back({bytes, {}});
    }
    liveNames_ = durableNames_;
  }

  Result<void> apply(const Event& event) {
    if (event.op == FileOp::SyncDir) {
      durableNames_ = liveNames_;
      pendingDir_.clear();
      return {};
    }
    if (event.op == FileOp::Create) {
      if (liveNames_.contains(event.name)) {
        return fail(event.name + " exists already");
      }
      pendingDir_.push_back({FileOp::Create, event.name, "", files_.size()});
      liveNames_[event.name] = files_.size();
      files_.emplace_back();
      return {};
    }
    auto it = liveNames_.find(event.name);
    if (it == liveNames_.end()) {
      return fail(event.name + " is not a file the recording knows");
    }
    FileModel& file = files_[it->second];
    switch (event.op) {
      case FileOp::Write:
        file.pending.push_back({false, event.position, event.bytes});
        break;
      case FileOp::Truncate:
        file.pending.push_back({true, event.position, {}});
        break;
      case FileOp::Sync:
        file.durable = withChanges(file, [](size_t) { return true; });
        file.pending.clear();
        break;
      default:  // Rename, Remove
        pendingDir_.push_back({event.op, event.name, event.target, 0});
        applyDirChange(liveNames_, pendingDir_.back());
        break;
    }
    return {};
  }

  // The names after the first `kept` pending directory changes.
  Names namesKeeping(size_t kept) const {
    Names names = durableNames_;
    for (size_t i = 0; i < kept; ++i) {
      applyDirChange(names, pendingDir_[i]);
    }
    return names;
  }

  DirFiles everythingLanded() const {
    DirFiles out;
    for (const auto& [name, file] : liveNames_) {
      out[name] = withChanges(files_[file], [](size_t) { return true; });
    }
    return out;
  }

  const std::vector<FileModel>& files() const { return files_; }
  size_t pendingDirChanges() const { return pendingDir_.size(); }

 private:
  std::vector<FileModel> files_;
  Names durableNames_;
  Names liveNames_;
  std::vector<DirChange> pendingDir_;
};

// Applies events[i]; a failure names the event.
Result<void> applyEvent(DiskModel& model, std::span<const Event> events, size_t i) {
  if (auto applied = model.apply(events[i]); !applied) {
    return fail(format("event %zu (%s): ", i + 1, describe(events[i]).c_str()) +
                applied.error().message);
  }
  return {};
}

// A state stands for itself by a 64-bit hash of its names and bytes: a
// collision, which would skip a state, is too unlikely to matter for the few
// thousand states of a run at most.
size_t hashOf(const DirFiles& files) {
  size_t h = files.size();
  for (const auto& [name, bytes] : files) {
    for (const std::string_view part : {std::string_view(name), std::string_view(bytes)}) {
      h = (h ^ std::hash<std::string_view>{}(part)) * 0x100000001b3ULL;
    }
  }
  return h;
}

// Every state a crash leaves in the model as it stands: each prefix of the
// pending directory changes, with one file at each of its variants and the
// others at "none" or at "all" of their pending changes.
class StateBuilder {
 public:
  StateBuilder(const DiskModel& model, size_t afterEvents, std::unordered_set<size_t>& seen,
               const std::function<void(const CrashState&)>& visit)
      : model_(model), afterEvents_(afterEvents), seen_(seen), visit_(visit) {
    for (const FileModel& file : model.files()) {
      variants_.push_back(variantsOf(file));
    }
  }

  void build() {
    const size_t pending = model_.pendingDirChanges();
    for (size_t kept = 0; kept <= pending; ++kept) {
      const Names names = model_.namesKeeping(kept);
      const std::string dir =
          pending == 0 ? "" : format("directory: %zu of %zu pending changes; ", kept, pending);
      for (const bool landed : {false, true}) {
        const char* others = landed ? "all" : "none";
        emit(names, std::nullopt, {}, dir + "every file: " + others, landed);
        for (const auto& [name, file] : names) {
          for (const Variant& variant : variants_[file]) {
            emit(names, file, variant.bytes,
                 dir + name + ": " + variant.label + "; other files: " + others, landed);
          }
        }
      }
    }
  }

 private:
  // The file at "none" (variant 0) or at "all" (variant 1, which only a
  // file with pending changes has) of its pending changes.
  const std::string& base(size_t file, bool landed) const {
    const auto& variants = variants_[file];
    return variants[landed && variants.size() > 1 ? 1 : 0].bytes;
  }

  void emit(const Names& names, std::optional<size_t> varied, const std::string& bytes,
            std::string label, bool landed) {
    CrashState state{afterEvents_, std::move(label), {}};
    for (const auto& [name, file] : names) {
      state.files[name] = file == varied ? bytes : base(file, landed);
    }
    if (seen_.insert(hashOf(state.files)).second) {
      visit_(state);
    }
  }

  const DiskModel& model_;
  size_t afterEvents_;
  std::unordered_set<size_t>& seen_;
  const std::function<void(const CrashState&)>& visit_;
  std::vector<std::vector<Variant>> variants_;
};

}  // namespace

Result<DirFiles> snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  DirFiles files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
      return fail("read " + entry.path().string() + " failed");
    }
    files[entry.path().filename().string()] = bytes.str();
  }
  if (ec) {
    return std::unexpected(systemError("list", dir, ec.value()));
  }
  return files;
}

Result<void> materialise(const DirFiles& files, const std::string& dir) {
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(systemError("open", path, errno));
    }
    const bool whole =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const int err = errno;
    ::close(fd);
    if (!whole) {
      return std::unexpected(systemError("write", path, err));
    }
  }
  return {};
}

std::string describe(const Event& event) {
  switch (event.op) {
    case FileOp::Create:
      return "create " + event.name;
    case FileOp::Write:
      return format("write %s at %ju, %zu bytes", event.name.c_str(),
                    static_cast<uintmax_t>(event.position), event.bytes.size());
    case FileOp::Truncate:
      return format("truncate %s to %ju bytes", event.name.c_str(),
                    static_cast<uintmax_t>(event.position));
    case FileOp::Sync:
      return "sync " + event.name;
    case FileOp::Rename:
      return "rename " + event.name + " to " + event.target;
    case FileOp::Remove:
      return "remove " + event.name;
    case FileOp::SyncDir:
      return "sync directory";
  }
  return "?";
}

void Recorder::after(const testfiles::FileEvent& event) const {
  // The name of path within the watched directory, or nothing.
  auto nameIn = [this](std::string_view path) -> std::optional<std::string> {
    const std::string full(path);
    if (larder::parentDir(full) != dir_) {
      return std::nullopt;
    }
    return full.substr(dir_.size() + 1);
  };
  if (event.op == FileOp::SyncDir) {
    if (event.path == dir_) {
      events_.push_back({FileOp::SyncDir, "", "", 0, ""});
    }
    return;
  }
  auto name = nameIn(event.path);
  if (!name) {
    return;
  }
  Event kept{event.op, *name, "", event.position, std::string(event.bytes)};
  if (event.op == FileOp::Rename) {
    auto target = nameIn(event.target);
    if (!target) {  // moved out of the directory: gone from it
      kept.op = FileOp::Remove;
    } else {
      kept.target = *target;
    }
  }
  events_.push_back(std::move(kept));
}

Result<void> crashStates(const DirFiles& durable, std::span<const Event> events,
                         const std::function<void(const CrashState&)>& visit) {
  DiskModel model(durable);
  std::unordered_set<size_t> seen;
  for (size_t done = 0;; ++done) {
    const bool end = done == events.size();
    if (end) {
      // After the run's last change a test may ask more of a state (that it
      // holds what the command reported done), so states seen earlier count
      // again here.
      seen.clear();
    }
    StateBuilder(model, done, seen, visit).build();
    if (end) {
      return {};
    }
    if (auto applied = applyEvent(model, events, done); !applied) {
      return applied;
    }
  }
}

Result<DirFiles> replay(const DirFiles& durable, std::span<const Event> events) {
  DiskModel model(durable);
  for (size_t i = 0; i < events.size(); ++i) {
    if (auto applied = applyEvent(model, events, i); !applied) {
      return std::unexpected(applied.error());
    }
  }
  return model.everythingLanded();
}

}  // namespace crashfs

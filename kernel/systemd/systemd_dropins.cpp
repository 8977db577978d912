// SPDX-License-Identifier: MIT
#include "systemd_dropins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "../errors.h"
#include "../recorded_message.h"

namespace kf::sd {

namespace {

constexpr const char* kTemplateDir = "user-.slice.d";
constexpr const char* kTopDir = "slice.d";  // a drop-in directory of every slice

std::string dirOf(int64_t scope) {
  return scope < 0 ? kTemplateDir : sliceName(uint32_t(scope)) + ".d";
}

}  // namespace

int writeAtomic(int dir, const char* name, const std::string& text) {
  const std::string temporary = std::string(name) + ".new";
  Fd fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                 0644));
  if (!fd.valid()) {
    return errno;
  }
  int err = 0;
  errno = 0;  // a short write sets none
  if (::write(fd.get(), text.data(), text.size()) != ssize_t(text.size()) ||
      ::fdatasync(fd.get()) != 0 || ::renameat(dir, temporary.c_str(), dir, name) != 0) {
    err = errno != 0 ? errno : EIO;
    ::unlinkat(dir, temporary.c_str(), 0);
  }
  return err;
}

namespace {

// What a file sets: of ours, the values it holds (a directive whose value
// cannot be read is decided by no value of ours); of someone else's, the
// names alone. A file that cannot be read may set anything.
std::array<std::optional<Decider>, 4> setsOf(const std::optional<std::string>& text, bool ours,
                                             Source others) {
  std::array<std::optional<Decider>, 4> sets;
  const unsigned named = text ? directivesSet(*text) : kAllDirectives;
  const Wanted values = ours && text ? ownValues(*text) : Wanted{};
  for (size_t i = 0; i < 4; ++i) {
    if (values[i]) {
      sets[i] = Decider{Source::kOurs, *values[i]};
    } else if ((named >> i) & 1) {
      sets[i] = Decider{ours ? Source::kOther : others, {}};
    }
  }
  return sets;
}

}  // namespace

void DropIns::open(const std::string& root, std::vector<std::string> unitPath) {
  root_ = root;
  etc_ = root + "/etc/systemd/system";
  unitPath_ = std::move(unitPath);
  listed_.assign(unitPath_.size(), std::nullopt);
  const auto at = std::find(unitPath_.begin(), unitPath_.end(), "/etc/systemd/system");
  etcIndex_ = at == unitPath_.end() ? SIZE_MAX : size_t(at - unitPath_.begin());
}

const std::unordered_set<std::string>& DropIns::listed(size_t dir) {
  if (!listed_[dir]) {
    std::unordered_set<std::string>& names = listed_[dir].emplace();
    if (DIR* list = ::opendir((root_ + unitPath_[dir]).c_str())) {
      while (const dirent* entry = ::readdir(list)) {
        names.insert(entry->d_name);
      }
      ::closedir(list);
    }
  }
  return *listed_[dir];
}

int DropIns::controlDir(Fd& out, bool create) {
  if (create) {
    for (const std::string& dir : {root_ + "/etc", root_ + "/etc/systemd", etc_}) {
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return failWith(kErrDropIn, "cannot make " + dir + ": " + std::strerror(errno));
      }
    }
  }
  if (const int err = openPath(etc_, out); err != 0) {
    return err == ENOENT && !create ? ENOENT
                                    : failWith(kErrDropIn, "cannot open " + etc_ + ": " +
                                                               std::strerror(err));
  }
  return 0;
}

int DropIns::read(int64_t scope, const char* name, std::string& text) {
  Fd parent(::open((etc_ + "/" + dirOf(scope)).c_str(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return parent.valid() ? readText(parent.get(), name, text) : errno;
}

int DropIns::write(int64_t scope, const char* name, const std::optional<std::string>& text) {
  Fd control;
  if (const int err = controlDir(control, text.has_value()); err != 0) {
    return err == ENOENT ? 0 : err;
  }
  const std::string dir = dirOf(scope);
  const std::string path = etc_ + "/" + dir + "/" + name;
  if (scope < 0) {
    templateFiles_.reset();
  }
  const auto note = [this, &dir](bool there) {
    if (etcIndex_ != SIZE_MAX && listed_[etcIndex_]) {
      there ? (void)listed_[etcIndex_]->insert(dir) : (void)listed_[etcIndex_]->erase(dir);
    }
  };
  if (text) {
    bool made = false;
    if (::mkdirat(control.get(), dir.c_str(), 0755) == 0) {
      made = true;
      note(true);
    } else if (errno != EEXIST) {
      return failWith(kErrDropIn, "cannot make " + etc_ + "/" + dir + ": " + std::strerror(errno));
    }
    Fd sub;
    int err = openDir(control.get(), dir.c_str(), sub);
    if (err == 0) {
      err = writeAtomic(sub.get(), name, *text);
    }
    if (err != 0) {
      if (made && ::unlinkat(control.get(), dir.c_str(), AT_REMOVEDIR) == 0) {
        note(false);  // a full file system keeps no empty directory of ours
      }
      return failWith(kErrDropIn, "cannot write " + path + ": " + std::strerror(err));
    }
    if (made) {
      newDirs_.push_back(scope);
    }
    return 0;
  }
  Fd sub;
  if (openDir(control.get(), dir.c_str(), sub) != 0) {
    return 0;
  }
  if (::unlinkat(sub.get(), name, 0) != 0 && errno != ENOENT) {
    return failWith(kErrDropIn, "cannot remove " + path + ": " + std::strerror(errno));
  }
  if (::unlinkat(control.get(), dir.c_str(), AT_REMOVEDIR) == 0) {  // fails while it holds others
    note(false);
  }
  return 0;
}

bool DropIns::hasOwn(uint32_t uid) {
  struct stat st;
  return ::lstat((etc_ + "/" + dirOf(uid) + "/" + kOwnDropIn).c_str(), &st) == 0;
}

int DropIns::ownIds(std::vector<uint32_t>& ids) {
  ids.clear();
  std::string text;
  if (read(kTemplateScope, kTemplateDropIn, text) == 0) {
    ids.push_back(0);
  }
  DIR* list = ::opendir(etc_.c_str());
  if (list == nullptr) {
    return errno == ENOENT ? 0 : failWith(kErrDropIn, "cannot read " + etc_ + ": " +
                                                          std::strerror(errno));
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string_view name = entry->d_name;
    uint32_t uid = 0;
    if (name.ends_with(".d") && parseSliceName(name.substr(0, name.size() - 2), uid) &&
        uid != 0 && hasOwn(uid)) {
      ids.push_back(uid);
    }
  }
  ::closedir(list);
  std::sort(ids.begin(), ids.end());
  return 0;
}

// A few questions are answered by looking at the name itself; many (an
// apply-all) by one listing of each unit directory, which may hold a
// directory per container.
bool DropIns::exists(size_t dir, const std::string& name) {
  if (!listed_[dir] && lookups_ < kLookupsBeforeListing) {
    ++lookups_;
    struct stat st;
    return ::fstatat(AT_FDCWD, (root_ + unitPath_[dir] + "/" + name).c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) == 0;
  }
  return listed(dir).contains(name);
}

bool DropIns::listedAnywhere(const std::string& name) {
  for (size_t dir = 0; dir < unitPath_.size(); ++dir) {
    if (exists(dir, name)) {
      return true;
    }
  }
  return false;
}

bool DropIns::hasUnitFile(uint32_t uid) { return listedAnywhere(sliceName(uid)); }

bool DropIns::hasOwnDir(uint32_t uid) { return listedAnywhere(dirOf(uid)); }

// The *.conf files of one drop-in directory, as systemd lists them; ours is
// the file of that name in etc_ itself.
void DropIns::readDir(size_t dir, size_t level, const std::string& dirName, const char* ours,
                      std::vector<File>& out) {
  if (!exists(dir, dirName)) {
    return;
  }
  const std::string path = root_ + unitPath_[dir] + "/" + dirName;
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* list = fd.valid() ? ::fdopendir(::dup(fd.get())) : nullptr;
  if (list == nullptr) {
    if (errno != ENOENT) {  // a directory that cannot be read may set anything, last
      out.push_back({"\xff", 3 * dir + level, setsOf(std::nullopt, false, Source::kOther)});
    }
    return;
  }
  const Source others = level == 0 ? Source::kOther : Source::kTemplate;
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name.size() <= 5 || !name.ends_with(".conf") || name[0] == '.') {
      continue;
    }
    std::string text;
    const bool read = readText(fd.get(), name.c_str(), text) == 0;
    const bool isOurs = dir == etcIndex_ && ours != nullptr && name == ours;
    out.push_back({name, 3 * dir + level,
                   setsOf(read ? std::optional(std::move(text)) : std::nullopt, isOurs, others)});
  }
  ::closedir(list);
}

// systemd applies a slice's unit file first, then its drop-ins by file
// name, of two of one name the one found first (its unit directory comes
// first; in one unit directory the slice's own directory before
// user-.slice.d before slice.d).
Deciders DropIns::deciders(uint32_t uid) {
  if (!templateFiles_) {
    std::vector<File>& files = templateFiles_.emplace();
    for (size_t dir = 0; dir < unitPath_.size(); ++dir) {
      readDir(dir, 1, kTemplateDir, kTemplateDropIn, files);
      readDir(dir, 2, kTopDir, nullptr, files);
    }
  }
  std::vector<File> own;
  for (size_t dir = 0; dir < unitPath_.size(); ++dir) {
    readDir(dir, 0, dirOf(uid), uid == 0 ? kRootDropIn : kOwnDropIn, own);
  }
  std::map<std::string, const File*> byName;
  for (const std::vector<File>* list : {&own, &*templateFiles_}) {
    for (const File& f : *list) {
      auto [at, added] = byName.try_emplace(f.name, &f);
      if (!added && f.rank < at->second->rank) {
        at->second = &f;
      }
    }
  }
  Deciders out;
  const std::string unit = sliceName(uid);
  for (size_t dir = 0; dir < unitPath_.size(); ++dir) {
    if (exists(dir, unit)) {
      std::string text;
      Fd parent;
      const bool read = openPath(root_ + unitPath_[dir], parent) == 0 &&
                        readText(parent.get(), unit.c_str(), text) == 0;
      const auto sets = setsOf(read ? std::optional(std::move(text)) : std::nullopt, false,
                               Source::kOther);
      for (size_t i = 0; i < 4; ++i) {
        if (sets[i]) {
          out[i] = *sets[i];
        }
      }
      break;  // the first one found is the unit's file
    }
  }
  for (const auto& [name, file] : byName) {
    for (size_t i = 0; i < 4; ++i) {
      if (file->sets[i]) {
        out[i] = *file->sets[i];
      }
    }
  }
  return out;
}

std::vector<int64_t> DropIns::takeNewDirs() { return std::exchange(newDirs_, {}); }

}  // namespace kf::sd

// SPDX-License-Identifier: MIT
#include "systemd_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "../errors.h"
#include "systemd_message.h"
#include "../text.h"

namespace kf {

namespace {

constexpr const char* kSliceIface = "org.freedesktop.systemd1.Slice";
constexpr const char* kSessionIface = "org.freedesktop.login1.Session";
constexpr const char* kTemplateDir = "user-.slice.d";
// A unit of no file, loaded to make PID 1 look at its unit directories again.
constexpr const char* kRescanUnit = "wardctl-rescan.service";

std::string dirName(uint32_t uid) { return sd::sliceName(uid) + ".d"; }

// The *.conf plain files of a directory, as systemd lists drop-ins.
void readDropIns(const std::string& path, std::vector<sd::UnitFile>& out,
                 const std::vector<std::string>& skip) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    return;
  }
  DIR* list = ::fdopendir(::dup(dir.get()));
  if (list == nullptr) {
    return;
  }
  while (const dirent* entry = ::readdir(list)) {
    const std::string name = entry->d_name;
    if (name.size() <= 5 || !name.ends_with(".conf") || name[0] == '.' ||
        std::find(skip.begin(), skip.end(), name) != skip.end()) {
      continue;
    }
    std::string text;
    if (readText(dir.get(), name.c_str(), text) == 0) {
      out.push_back({name, std::move(text)});
    }
  }
  ::closedir(list);
}

// Writes text as name below dir: a temporary file of a name systemd never
// reads (no .conf ending), synced, then renamed over name, so that a slice
// loading meanwhile reads the old file or the new one, never half of one.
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

int64_t readNumber(const std::string& path, std::string_view key = {}) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buffer[4096];
  const ssize_t n = fd.valid() ? ::read(fd.get(), buffer, sizeof buffer) : -1;
  if (n <= 0) {
    return 0;
  }
  std::string_view text(buffer, size_t(n));
  if (!key.empty()) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) {
      return 0;
    }
    text = text.substr(at + key.size());
  }
  text = text.substr(0, text.find('\n'));
  int64_t value = 0;
  return parseInt(trimmed(text), value) ? value : 0;
}

const char* const kPropNames[4] = {"CPUQuota", "MemoryMax", "MemorySwapMax", "TasksMax"};

// What a failed SetUnitProperties names: the directive systemd's message
// mentions, or all four.
std::string refusedWhat(const std::string& message, const sd::Props& p, uint32_t uid) {
  const sd::Value* values[4] = {&p.cpu, &p.pmem, &p.swap, &p.nproc};
  std::string what;
  for (int pass = 0; pass < 2 && what.empty(); ++pass) {
    for (int i = 0; i < 4; ++i) {
      if (pass == 1 || message.find(kPropNames[i]) != std::string::npos) {
        const sd::Value& v = *values[i];
        what += (what.empty() ? "" : ", ") + std::string(kPropNames[i]) + "=" +
                (v.scale ? std::to_string(*v.scale) + "/4294967295"
                 : v.absolute == sd::kInfinity ? std::string(i == 0 ? "" : "infinity")
                 : i == 0 ? std::to_string(v.absolute / 10000) + "%"  // per second, in percent
                          : std::to_string(v.absolute));
      }
    }
  }
  return "systemd refused " + what + " of " + sd::sliceName(uid) + ": " + message;
}

}  // namespace

int openSystemdBackend(const Where& where, std::unique_ptr<Backend>& out) {
  auto backend = std::make_unique<SystemdBackend>();
  if (const int err = backend->open(where); err != 0) {
    return err;
  }
  out = std::move(backend);
  return 0;
}

int SystemdBackend::open(const Where& where) {
  root_ = where.root;
  etc_ = root_ + "/etc/systemd/system";
  // PID 1's private socket (root only) spares the message bus a hop on
  // every call; anyone else goes through the bus.
  const std::string direct = root_ + "/run/systemd/private";
  const std::string bus = root_ + "/run/dbus/system_bus_socket";
  int r = manager_.connect(direct, false);
  if (r < 0) {
    const int first = r;
    r = manager_.connect(bus, true);
    if (r < 0) {
      return failWith(kErrSystemdUnreachable,
                      "this host is run by systemd, but its manager does not answer over D-Bus (" +
                          direct + ": " + std::strerror(-first) + "; " + bus + ": " +
                          std::strerror(-r) + ")");
    }
  }
  sd::Error error;
  char* version = nullptr;
  r = sd_bus_get_property_string(manager_.get(), sd::kSystemd, sd::kManagerPath, sd::kManager,
                                 "Version", &error.e, &version);
  if (r < 0) {
    return failWith(kErrSystemdUnreachable,
                    "this host is run by systemd, but its manager does not tell its version: " +
                        error.text(r));
  }
  const std::string found = version;
  std::free(version);
  if (sd::majorVersion(found) < sd::kOldestSystemd) {
    return failWith(kErrSystemdOld,
                    "systemd " + found + " of this host is too old for the kernel facility: it "
                    "needs systemd " + std::to_string(sd::kOldestSystemd) +
                        " or later (MemorySwapMax=, TasksMaxScale=, AttachProcessesToUnit)");
  }
  if (::access((root_ + "/sys/fs/cgroup/cgroup.controllers").c_str(), F_OK) != 0) {
    return kErrSystemdV1;
  }
  sd::Message reply;
  r = sd_bus_get_property(manager_.get(), sd::kSystemd, sd::kManagerPath, sd::kManager, "UnitPath",
                          &error.e, &reply.m, "as");
  char** paths = nullptr;
  if (r < 0 || (r = sd_bus_message_read_strv(reply.m, &paths)) < 0) {
    return failWith(kErrSystemdCall, "systemd does not tell its unit directories: " + error.text(r));
  }
  for (char** p = paths; p != nullptr && *p != nullptr; ++p) {
    unitPath_.push_back(*p);
    std::free(*p);
  }
  std::free(paths);
  placement_ = std::make_unique<sd::Placement>(root_, manager_);
  return 0;
}

// A slice reads its drop-ins from the directories PID 1 knew of when it
// last looked at its unit directories: a directory made since is seen only
// after PID 1 looks again. Loading a unit that has no file makes it look
// again (at the cost of one pass over the unit directories, so once per
// handle, when it closes, not once per container). A slice that was loaded
// meanwhile without its new directory gets its values then.
SystemdBackend::~SystemdBackend() {
  if (newDirs_.empty() || !manager_.open()) {
    return;
  }
  sd::Error error;
  sd::Message reply;
  sd_bus_call_method(manager_.get(), sd::kSystemd, sd::kManagerPath, sd::kManager, "LoadUnit",
                     &error.e, &reply.m, "s", kRescanUnit);
  std::vector<uint32_t> loadedNow;
  if (loadedUserSlices(loadedNow) != 0) {
    return;
  }
  std::sort(newDirs_.begin(), newDirs_.end());
  for (const uint32_t uid : loadedNow) {
    if (std::binary_search(newDirs_.begin(), newDirs_.end(), int64_t{uid}) ||
        std::binary_search(newDirs_.begin(), newDirs_.end(), int64_t{-1})) {
      refresh(uid);
    }
  }
}

int SystemdBackend::controlDir(Fd& out, bool create) {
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

int SystemdBackend::readOwn(int64_t uid, const char* name, std::string& text) {
  const std::string dir = uid < 0 ? kTemplateDir : dirName(uint32_t(uid));
  Fd parent(::open((etc_ + "/" + dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return parent.valid() ? readText(parent.get(), name, text) : errno;
}

// Writes (text set) or removes (text empty) a drop-in of ours; the
// directory of a slice goes with its last file.
int SystemdBackend::writeOwn(int64_t uid, const char* name, const std::optional<std::string>& text) {
  Fd control;
  if (const int err = controlDir(control, text.has_value()); err != 0) {
    return err == ENOENT ? 0 : err;
  }
  const std::string dir = uid < 0 ? kTemplateDir : dirName(uint32_t(uid));
  const std::string path = etc_ + "/" + dir + "/" + name;
  if (text) {
    if (::mkdirat(control.get(), dir.c_str(), 0755) == 0) {
      newDirs_.push_back(uid < 0 ? -1 : uid);
    } else if (errno != EEXIST) {
      return failWith(kErrDropIn, "cannot make " + etc_ + "/" + dir + ": " + std::strerror(errno));
    }
    Fd sub;
    int err = openDir(control.get(), dir.c_str(), sub);
    if (err == 0) {
      err = writeAtomic(sub.get(), name, *text);
    }
    return err == 0 ? 0 : failWith(kErrDropIn, "cannot write " + path + ": " + std::strerror(err));
  }
  Fd sub;
  if (openDir(control.get(), dir.c_str(), sub) != 0) {
    return 0;
  }
  if (::unlinkat(sub.get(), name, 0) != 0 && errno != ENOENT) {
    return failWith(kErrDropIn, "cannot remove " + path + ": " + std::strerror(errno));
  }
  ::unlinkat(control.get(), dir.c_str(), AT_REMOVEDIR);  // fails while it holds other files
  return 0;
}

bool SystemdBackend::hasOwn(uint32_t uid) {
  struct stat st;
  return ::lstat((etc_ + "/" + dirName(uid) + "/" + sd::kOwnDropIn).c_str(), &st) == 0;
}

// The unit's own file (the first one found, a transient one included)
// first, then its drop-ins in the order systemd applies them.
std::vector<sd::UnitFile> SystemdBackend::unitFiles(uint32_t uid, Own own) {
  std::vector<sd::UnitFile> dropIns;
  std::vector<sd::UnitFile> files;
  const std::vector<std::string> skip =
      own == Own::kSkip ? std::vector<std::string>{sd::kTemplateDropIn, sd::kRootDropIn,
                                                   sd::kOwnDropIn}
                        : std::vector<std::string>{};
  const std::vector<std::string> names = sd::dropInDirNames(uid);
  for (const std::string& dir : unitPath_) {
    if (files.empty()) {
      Fd parent;
      std::string text;
      if (openPath(root_ + dir, parent) == 0 &&
          readText(parent.get(), sd::sliceName(uid).c_str(), text) == 0) {
        files.push_back({"", std::move(text)});
      }
    }
    for (const std::string& name : names) {
      readDropIns(root_ + dir + "/" + name, dropIns, skip);
    }
  }
  for (sd::UnitFile& f : sd::applyOrder(std::move(dropIns))) {
    files.push_back(std::move(f));
  }
  return files;
}

int SystemdBackend::loaded(uint32_t uid, std::string& path, bool& yes) {
  sd::Error error;
  sd::Message reply;
  const std::string name = sd::sliceName(uid);
  int r = sd_bus_call_method(manager_.get(), sd::kSystemd, sd::kManagerPath, sd::kManager,
                             "GetUnit", &error.e, &reply.m, "s", name.c_str());
  if (r < 0) {
    if (error.is(sd::kNoSuchUnit)) {
      yes = false;
      return 0;
    }
    return failWith(kErrSystemdCall, "systemd cannot tell whether " + name + " is loaded: " +
                                         error.text(r));
  }
  const char* object = nullptr;
  if ((r = sd_bus_message_read(reply.m, "o", &object)) < 0) {
    return failWith(kErrSystemdCall, "systemd's answer for " + name + " is unreadable: " +
                                         std::strerror(-r));
  }
  path = object;
  yes = true;
  return 0;
}

// SetUnitProperties with runtime set writes one file per directive into
// /run/systemd/system.control/user-N.slice.d; what was there before (an
// administrator's runtime set-property) is put back afterwards, so that the
// call leaves nothing of ours on disk.
int SystemdBackend::pushProps(uint32_t uid, const sd::Props& p) {
  const std::string name = sd::sliceName(uid);
  const std::string runDir = root_ + "/run/systemd/system.control/" + dirName(uid);
  constexpr size_t kFiles = std::size(sd::kSetPropertyFiles);
  std::optional<std::string> before[kFiles];
  {
    Fd dir;
    if (openPath(runDir, dir) == 0) {
      for (size_t i = 0; i < kFiles; ++i) {
        std::string text;
        if (readText(dir.get(), sd::kSetPropertyFiles[i], text) == 0) {
          before[i] = std::move(text);
        }
      }
    }
  }
  sd::Message call;
  sd::Error error;
  sd::Message reply;
  int r = sd_bus_message_new_method_call(manager_.get(), &call.m, sd::kSystemd, sd::kManagerPath,
                                         sd::kManager, "SetUnitProperties");
  auto add = [&](const char* absolute, const char* scaled, const sd::Value& v) {
    if (r >= 0) {
      r = v.scale ? sd_bus_message_append(call.m, "(sv)", scaled, "u", *v.scale)
                  : sd_bus_message_append(call.m, "(sv)", absolute, "t", v.absolute);
    }
  };
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "sb", name.c_str(), 1);
  }
  if (r >= 0) {
    r = sd_bus_message_open_container(call.m, 'a', "(sv)");
  }
  add("CPUQuotaPerSecUSec", "CPUQuotaPerSecUSec", p.cpu);
  add("MemoryMax", "MemoryMaxScale", p.pmem);
  add("MemorySwapMax", "MemorySwapMaxScale", p.swap);
  add("TasksMax", "TasksMaxScale", p.nproc);
  if (r >= 0) {
    r = sd_bus_message_close_container(call.m);
  }
  if (r >= 0) {
    r = sd_bus_call(manager_.get(), call.m, 0, &error.e, &reply.m);
  }
  Fd dir;
  if (openPath(runDir, dir) == 0) {
    for (size_t i = 0; i < kFiles; ++i) {
      if (before[i]) {
        writeAtomic(dir.get(), sd::kSetPropertyFiles[i], *before[i]);
      } else {
        ::unlinkat(dir.get(), sd::kSetPropertyFiles[i], 0);
      }
    }
    dir = Fd();
    ::rmdir(runDir.c_str());  // fails while it holds other files
  }
  return r < 0 ? failWith(kErrSystemdCall, refusedWhat(error.text(r), p, uid)) : 0;
}

int SystemdBackend::refresh(uint32_t uid) {
  std::string path;
  bool yes = false;
  if (const int err = loaded(uid, path, yes); err != 0 || !yes) {
    return err;
  }
  return pushProps(uid, sd::parseRaw(sd::resolve(unitFiles(uid, Own::kKeep))));
}

int SystemdBackend::readProps(const std::string& path, uint32_t uid, sd::Props& out) {
  sd::Value* values[4] = {&out.cpu, &out.pmem, &out.swap, &out.nproc};
  const char* names[4] = {"CPUQuotaPerSecUSec", "MemoryMax", "MemorySwapMax", "TasksMax"};
  for (int i = 0; i < 4; ++i) {
    sd::Error error;
    uint64_t value = 0;
    const int r = sd_bus_get_property_trivial(manager_.get(), sd::kSystemd, path.c_str(),
                                              kSliceIface, names[i], &error.e, 't', &value);
    if (r < 0) {
      return failWith(kErrSystemdCall, "systemd cannot tell " + std::string(names[i]) + " of " +
                                           sd::sliceName(uid) + ": " + error.text(r));
    }
    *values[i] = sd::Value{value, {}};
  }
  return 0;
}

int SystemdBackend::loadedUserSlices(std::vector<uint32_t>& uids) {
  sd::Error error;
  sd::Message reply;
  sd::Message call;
  int r = sd_bus_message_new_method_call(manager_.get(), &call.m, sd::kSystemd, sd::kManagerPath,
                                         sd::kManager, "ListUnitsByPatterns");
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "as", 0);
  }
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "as", 1, "user-*.slice");
  }
  if (r >= 0) {
    r = sd_bus_call(manager_.get(), call.m, 0, &error.e, &reply.m);
  }
  if (r >= 0) {
    r = sd_bus_message_enter_container(reply.m, 'a', "(ssssssouso)");
  }
  while (r >= 0) {
    const char* name = nullptr;
    const char* skip = nullptr;
    const char* object = nullptr;
    uint32_t job = 0;
    r = sd_bus_message_read(reply.m, "(ssssssouso)", &name, &skip, &skip, &skip, &skip, &skip,
                            &object, &job, &skip, &object);
    if (r <= 0) {
      break;
    }
    uint32_t uid = 0;
    if (sd::parseSliceName(name, uid)) {
      uids.push_back(uid);
    }
  }
  if (r < 0) {
    return failWith(kErrSystemdCall, "systemd does not list the loaded user slices: " +
                                         error.text(r));
  }
  return 0;
}

int SystemdBackend::refreshFollowers() {
  std::vector<uint32_t> uids;
  if (const int err = loadedUserSlices(uids); err != 0) {
    return err;
  }
  for (const uint32_t uid : uids) {
    if (!hasOwn(uid)) {
      if (const int err = refresh(uid); err != 0) {
        return err;
      }
    }
  }
  return 0;
}

// Root's slice keeps what the other drop-ins give it: the four directives
// as they resolve without ours.
int SystemdBackend::rootExemption(std::optional<std::string>& text) {
  text = sd::rawDropInText(sd::resolve(unitFiles(0, Own::kSkip)),
                           "wardctl: root's logins follow no container");
  return 0;
}

// Undoes a refused change; a failure of the undo does not replace the
// message of the refusal, which is what the caller reports.
void SystemdBackend::undo(int err, const std::function<void()>& steps) {
  char saved[4096];
  const bool had = copyRecordedMessage(err, saved, sizeof saved) >= 0;
  steps();
  if (had) {
    failWith(err, saved);
  }
}

int SystemdBackend::setTemplate(const std::optional<Limits>& limits) {
  std::string oldTemplate;
  std::string oldRoot;
  const bool hadTemplate = readOwn(-1, sd::kTemplateDropIn, oldTemplate) == 0;
  const bool hadRoot = readOwn(0, sd::kRootDropIn, oldRoot) == 0;
  std::optional<std::string> root;
  if (limits) {
    rootExemption(root);
  }
  const std::optional<std::string> text =
      limits ? std::optional(sd::dropInText(0, *limits)) : std::nullopt;
  int err = hadRoot && root == oldRoot ? 0 : writeOwn(0, sd::kRootDropIn, root);
  if (err == 0 && !(hadTemplate && text == oldTemplate)) {
    err = writeOwn(-1, sd::kTemplateDropIn, text);
  }
  if (err == 0) {
    err = refreshFollowers();
  }
  if (err != 0) {  // back to the old files, and the slices to what they say
    undo(err, [&] {
      writeOwn(-1, sd::kTemplateDropIn, hadTemplate ? std::optional(oldTemplate) : std::nullopt);
      writeOwn(0, sd::kRootDropIn, hadRoot ? std::optional(oldRoot) : std::nullopt);
      refreshFollowers();
    });
  }
  return err;
}

int SystemdBackend::setLimits(uint32_t id, const Limits& limits) {
  if (id == 0) {
    return setTemplate(limits);
  }
  std::string old;
  const bool had = readOwn(id, sd::kOwnDropIn, old) == 0;
  const std::string text = sd::dropInText(id, limits);
  // An apply-all (at boot, say) mostly finds each file as it is.
  int err = had && old == text ? 0 : writeOwn(id, sd::kOwnDropIn, text);
  if (err == 0 && (err = refresh(id)) != 0) {
    undo(err, [&] {
      writeOwn(id, sd::kOwnDropIn, had ? std::optional(old) : std::nullopt);
      refresh(id);
    });
  }
  return err;
}

int SystemdBackend::getLimits(uint32_t id, Limits& limits, Usage& usage) {
  usage = Usage{};
  std::string text;
  if (const int err = readOwn(id == 0 ? int64_t{-1} : int64_t{id},
                              id == 0 ? sd::kTemplateDropIn : sd::kOwnDropIn, text);
      err != 0) {
    return err == ENOENT || err == ENOTDIR ? ENOENT : err;
  }
  const std::optional<Limits> recorded = sd::recordedLimits(text);
  sd::Props props;
  if (id == 0) {
    props = sd::parseRaw(sd::resolve({{sd::kTemplateDropIn, text}}));
  } else {
    std::string path;
    bool yes = false;
    if (const int err = loaded(id, path, yes); err != 0) {
      return err;
    }
    if (yes) {
      if (const int err = readProps(path, id, props); err != 0) {
        return err;
      }
      usageOf(id, usage);
    } else {
      props = sd::parseRaw(sd::resolve(unitFiles(id, Own::kKeep)));
    }
  }
  limits = sd::fromProps(props, recorded);
  return 0;
}

void SystemdBackend::usageOf(uint32_t uid, Usage& usage) {
  const std::string group = root_ + "/sys/fs/cgroup/user.slice/" + sd::sliceName(uid) + "/";
  usage.cpuSeconds = readNumber(group + "cpu.stat", "usage_usec ") / 1000000;
  usage.mem = readNumber(group + "memory.current");
  usage.swap = readNumber(group + "memory.swap.current");
  usage.nproc = readNumber(group + "pids.current");
}

int SystemdBackend::ownIds(std::vector<uint32_t>& ids) {
  ids.clear();
  std::string text;
  if (readOwn(-1, sd::kTemplateDropIn, text) == 0) {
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
    if (name.ends_with(".d") && sd::parseSliceName(name.substr(0, name.size() - 2), uid) &&
        uid != 0 && hasOwn(uid)) {
      ids.push_back(uid);
    }
  }
  ::closedir(list);
  std::sort(ids.begin(), ids.end());
  return 0;
}

int SystemdBackend::remove(uint32_t id) {
  std::string old;
  if (const int err = readOwn(id == 0 ? int64_t{-1} : int64_t{id},
                              id == 0 ? sd::kTemplateDropIn : sd::kOwnDropIn, old);
      err != 0) {
    return err == ENOENT || err == ENOTDIR ? ENOENT : err;
  }
  if (id == 0) {
    return setTemplate(std::nullopt);
  }
  int err = writeOwn(id, sd::kOwnDropIn, std::nullopt);
  if (err == 0 && (err = refresh(id)) != 0) {
    undo(err, [&] {
      writeOwn(id, sd::kOwnDropIn, old);
      refresh(id);
    });
  }
  return err;
}

int SystemdBackend::loginBus() {
  if (login_.open()) {
    return 0;
  }
  const std::string path = root_ + "/run/dbus/system_bus_socket";
  if (const int r = login_.connect(path, true); r < 0) {
    return failWith(kErrSystemdCall, "logind cannot be reached on " + path + ": " +
                                         std::strerror(-r));
  }
  return 0;
}

int SystemdBackend::sessions(int64_t id, std::vector<Session>& out) {
  out.clear();
  if (id == 0) {
    return 0;  // container 0 is no slice of its own
  }
  if (const int err = loginBus(); err != 0) {
    return err;
  }
  sd::Error error;
  sd::Message reply;
  int r = sd_bus_call_method(login_.get(), sd::kLogin, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "ListSessions", &error.e, &reply.m,
                             "");
  if (r >= 0) {
    r = sd_bus_message_enter_container(reply.m, 'a', "(susso)");
  }
  struct Found {
    std::string id;
    uint32_t uid;
    std::string path;
  };
  std::vector<Found> found;
  while (r >= 0) {
    const char* sid = nullptr;
    uint32_t uid = 0;
    const char* skip = nullptr;
    const char* path = nullptr;
    r = sd_bus_message_read(reply.m, "(susso)", &sid, &uid, &skip, &skip, &path);
    if (r <= 0) {
      break;
    }
    if (uid != 0 && (id < 0 || uid == id) && hasOwn(uid)) {
      found.push_back({sid, uid, path});
    }
  }
  if (r < 0) {
    return failWith(kErrSystemdCall, "logind does not list its sessions: " + error.text(r));
  }
  for (const Found& f : found) {
    sd::Error e;
    uint32_t leader = 0;
    char* scope = nullptr;
    if (sd_bus_get_property_trivial(login_.get(), sd::kLogin, f.path.c_str(), kSessionIface,
                                    "Leader", &e.e, 'u', &leader) < 0 ||
        sd_bus_get_property_string(login_.get(), sd::kLogin, f.path.c_str(), kSessionIface,
                                   "Scope", &e.e, &scope) < 0) {
      continue;  // the session ended meanwhile
    }
    const std::string scopeName = scope;
    std::free(scope);
    // The scope's processes, read from its group: a name of logind's own,
    // checked to be one plain file name.
    uint32_t count = 0;
    bool leaderThere = false;
    if (!scopeName.empty() && scopeName.find('/') == std::string::npos && scopeName[0] != '.') {
      Fd group;
      std::string procs;
      if (openPath(root_ + "/sys/fs/cgroup/user.slice/" + sd::sliceName(f.uid) + "/" + scopeName,
                   group) == 0 &&
          readText(group.get(), "cgroup.procs", procs) == 0) {
        for (const std::string_view pid : words(procs, '\n')) {
          int64_t value = 0;
          if (parseInt(pid, value)) {
            ++count;
            leaderThere = leaderThere || (leader != 0 && value == int64_t(leader));
          }
        }
      }
    }
    out.push_back({f.uid, sd::sessionNumber(f.id), count, leaderThere ? int64_t(leader) : -1});
  }
  std::sort(out.begin(), out.end(), [](const Session& a, const Session& b) {
    return a.uid != b.uid ? a.uid < b.uid : a.sid < b.sid;
  });
  return 0;
}

int SystemdBackend::place(uint32_t uid, pid_t pid) { return placement_->place(uid, pid); }

int SystemdBackend::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group) {
  return placement_->locate(uid, pid, spot, group);
}

int SystemdBackend::unplace(pid_t pid, const std::string& origin) {
  return placement_->unplace(pid, origin);
}

int SystemdBackend::pendingFd() { return sd_bus_get_fd(manager_.get()); }

int SystemdBackend::drain() { return placement_->drain(); }

}  // namespace kf

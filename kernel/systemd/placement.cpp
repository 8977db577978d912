// SPDX-License-Identifier: MIT
#include "placement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../errors.h"
#include "../text.h"
#include "systemd_message.h"
#include "systemd_units.h"

namespace kf::sd {

namespace {

constexpr const char* kNoSuchProcess = "org.freedesktop.systemd1.NoSuchProcess";
// systemd's longest unit name.
constexpr size_t kUnitNameMax = 255;
// At most this many scopes' files are kept open; when full, all are let go
// and kept again as they are used.
constexpr size_t kMaxKept = 256;
// How long a start of a scope may take before the move counts as failed (it
// is retried). PID 1 runs the job right after it answers the call.
constexpr uint64_t kStartWaitNs = 5000000000;
// How long a scope that systemd already knows may take to get its group.
constexpr uint64_t kOpenWaitNs = 1000000000;

uint64_t monotonicNow() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

bool unitChars(std::string_view name) {
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::strchr(":_.\\@-", c) != nullptr)) {
      return false;
    }
  }
  return !name.empty();
}

// cgroup.procs takes one decimal pid per write.
int writePid(int fd, pid_t pid) {
  const std::string text = decimal(pid);
  ssize_t wrote;
  do {
    wrote = ::write(fd, text.data(), text.size());
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) {
    return errno;
  }
  return static_cast<size_t>(wrote) == text.size() ? 0 : EIO;
}

bool processGone(const std::string& root, pid_t pid) {
  return ::access((root + "/proc/" + decimal(pid)).c_str(), F_OK) != 0 && errno == ENOENT;
}

int readGroup(const std::string& root, pid_t pid, std::string& text) {
  return readText(AT_FDCWD, (root + "/proc/" + decimal(pid) + "/cgroup").c_str(), text);
}

}  // namespace

std::string originUnit(std::string_view group) {
  for (const std::string_view part : words(group, '/')) {
    std::string_view name = part;
    if (name.starts_with('_')) {
      name.remove_prefix(1);  // systemd's escape of a name that clashes with a control file
    }
    if (name.ends_with(".slice")) {
      continue;
    }
    const bool unit = unitChars(name) && (name.ends_with(".service") || name.ends_with(".scope") ||
                                          name.ends_with(".socket") || name.ends_with(".mount") ||
                                          name.ends_with(".swap"));
    return unit ? std::string(name) : std::string();
  }
  return {};
}

std::string scopeName(uint32_t uid, std::string_view unit) {
  const std::string head = "wardctl-" + decimal(uid);
  if (unit.empty()) {
    return head + ".scope";
  }
  std::string name = head + "-";
  for (const char c : unit) {
    if (c == '@') {
      name += "\\x40";
    } else {
      name += c;
    }
  }
  name += ".scope";
  if (name.size() <= kUnitNameMax) {
    return name;
  }
  uint64_t hash = 1469598103934665603u;  // FNV-1a
  for (const char c : unit) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name = head + "-h";
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += kHex[(hash >> shift) & 15];
  }
  return name + ".scope";
}

bool plainGroupPath(std::string_view group) {
  if (!group.starts_with('/')) {
    return false;
  }
  if (group == "/") {
    return true;
  }
  group.remove_prefix(1);
  for (size_t start = 0;;) {
    const size_t end = group.find('/', start);
    const std::string_view part = group.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    if (end == std::string_view::npos) {
      return true;
    }
    start = end + 1;
  }
}

int Placement::place(uint32_t uid, pid_t pid) {
  if (uid == 0) {
    return 0;
  }
  std::string text;
  if (const int err = readGroup(root_, pid, text); err != 0) {
    return err;
  }
  Spot spot = Spot::kOutside;
  std::string group;
  if (spotInSlices(text, uid, [](std::string_view) { return false; }, spot, group) != 0) {
    return failWith(kErrSystemdCall, "process " + decimal(pid) + " is in no group of the unified "
                                     "hierarchy");
  }
  if (spot == Spot::kInside) {
    return 0;  // a child forked after its parent's move: in place already
  }
  const std::string unit = originUnit(group);
  const std::string scope = scopeName(uid, unit);
  if (const auto kept = kept_.find(scope); kept != kept_.end()) {
    const int err = writePid(kept->second.procs.get(), pid);
    if (err != ENODEV) {
      return err == 0 || err == ESRCH ? err
                                      : failWith(err, "cannot move process " + decimal(pid) +
                                                          " into " + scope + ": " +
                                                          std::strerror(err));
    }
    kept_.erase(kept);  // the scope has gone since: started again below
  }
  Fd procs;
  int err = openScope(uid, scope, false, procs);
  bool moved = false;
  if (err == ENOENT) {
    err = start(uid, pid, scope, unit, procs);
    moved = err == 0;
    if (err == EEXIST) {
      err = openScope(uid, scope, true, procs);
    }
  }
  drain();
  if (err != 0) {
    return err;
  }
  if (!moved) {
    if (const int wrote = writePid(procs.get(), pid); wrote != 0) {
      return wrote == ESRCH ? wrote
                            : failWith(wrote, "cannot move process " + decimal(pid) + " into " +
                                                  scope + ": " + std::strerror(wrote));
    }
  }
  if (kept_.size() >= kMaxKept) {
    kept_.clear();
  }
  kept_[scope] = Kept{std::move(procs), unit};
  return 0;
}

int Placement::openScope(uint32_t uid, const std::string& scope, bool wait, Fd& procs) {
  const std::string path =
      root_ + "/sys/fs/cgroup/user.slice/" + sliceName(uid) + "/" + scope + "/cgroup.procs";
  const uint64_t until = monotonicNow() + kOpenWaitNs;
  for (;;) {
    procs = Fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (procs.valid()) {
      return 0;
    }
    const int err = errno;
    if (err != ENOENT) {
      return failWith(err, "cannot open " + path + ": " + std::strerror(err));
    }
    if (!wait) {
      return ENOENT;
    }
    if (monotonicNow() >= until) {
      return failWith(kErrSystemdCall, "systemd knows " + scope + " but runs no group of it");
    }
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

// StartTransientUnit of scope in slice with pid in it, bound to unit (when
// there is one) by the dependency binding.
int Placement::startCall(const std::string& scope, const std::string& slice,
                         const std::string& description, pid_t pid, const std::string& unit,
                         bool after, const char* binding, Error& error, Message& reply) {
  Message call;
  int r = sd_bus_message_new_method_call(manager_.get(), &call.m, kSystemd, kManagerPath, kManager,
                                         "StartTransientUnit");
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "ss", scope.c_str(), "fail");
  }
  if (r >= 0) {
    r = sd_bus_message_open_container(call.m, 'a', "(sv)");
  }
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "(sv)(sv)(sv)(sv)(sv)", "Slice", "s", slice.c_str(),
                              "Description", "s", description.c_str(), "PIDs", "au", 1,
                              uint32_t(pid), "Delegate", "b", 1, "CollectMode", "s",
                              "inactive-or-failed");
  }
  if (r >= 0 && !unit.empty()) {
    r = sd_bus_message_append(call.m, "(sv)", binding, "as", 1, unit.c_str());
  }
  if (r >= 0 && after) {
    r = sd_bus_message_append(call.m, "(sv)", "After", "as", 1, unit.c_str());
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(call.m);
  }
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "a(sa(sv))", 0);
  }
  if (r >= 0) {
    r = sd_bus_call(manager_.get(), call.m, 0, &error.e, &reply.m);
  }
  return r;
}

int Placement::start(uint32_t uid, pid_t pid, const std::string& scope, const std::string& unit,
                     Fd& procs) {
  const std::string slice = sliceName(uid);
  const std::string description =
      "Processes of uid " + decimal(uid) + " that wardctl-placer took " +
      (unit.empty() ? std::string("from no unit") : "out of " + unit);
  // Delegate=yes hands the scope's group to the facility, which then moves
  // processes into it by itself. StopPropagatedFrom= carries a stop of the
  // unit the process came from to the scope, also the stop that begins a
  // restart (PartOf= turns a restart into a try-restart of the scope, which
  // systemd drops as not applicable to a scope, so the old processes would
  // outlive it); a systemd older than 249 refuses it and gets PartOf=,
  // which still carries a stop. After= stops the scope first, but would
  // also hold the scope's start until the unit's own start is done: a
  // oneshot service (a user's backup job) or one not yet ready would keep
  // its processes unplaced that long. So After= comes only with a unit that
  // is active now.
  const bool after = !unit.empty() && unitActive(unit);
  Error error;
  Message reply;
  int r = startCall(scope, slice, description, pid, unit, after, "StopPropagatedFrom", error, reply);
  if (r < 0 && !unit.empty() && error.is("org.freedesktop.DBus.Error.InvalidArgs")) {
    Error again;
    r = startCall(scope, slice, description, pid, unit, after, "PartOf", again, reply);
    sd_bus_error_free(&error.e);
    sd_bus_error_copy(&error.e, &again.e);
  }
  if (r < 0) {
    if (error.is(kUnitExists)) {
      return EEXIST;
    }
    if (error.is(kNoSuchProcess) || processGone(root_, pid)) {
      return ESRCH;
    }
    return failWith(kErrSystemdCall, "systemd refused to start " + scope + " in " + slice +
                                         " for process " + decimal(pid) + ": " + error.text(r));
  }
  const char* job = nullptr;
  if (sd_bus_message_read(reply.m, "o", &job) < 0 || job == nullptr) {
    return failWith(kErrSystemdCall, "systemd's answer to the start of " + scope + " names no job");
  }
  std::string result;
  if (const int err = waitJob(job, result); err != 0) {
    return err;
  }
  if (result != "done") {
    if (processGone(root_, pid)) {
      return ESRCH;
    }
    return failWith(kErrSystemdCall, "systemd could not start " + scope + " in " + slice +
                                         " for process " + decimal(pid) + ": the job ended \"" +
                                         result + "\"");
  }
  return openScope(uid, scope, false, procs);
}

bool Placement::unitActive(const std::string& unit) {
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0) {
    return false;
  }
  Error error;
  char* state = nullptr;
  const int r = sd_bus_get_property_string(manager_.get(), kSystemd, path,
                                           "org.freedesktop.systemd1.Unit", "ActiveState",
                                           &error.e, &state);
  std::free(path);
  const bool active = r >= 0 && (std::strcmp(state, "active") == 0 || std::strcmp(state, "reloading") == 0);
  std::free(state);
  return active;
}

// The job's end is the signal JobRemoved (id, job, unit, result), which PID 1
// sends every client of its private socket.
int Placement::waitJob(const std::string& job, std::string& result) {
  const uint64_t until = monotonicNow() + kStartWaitNs;
  for (;;) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_process(manager_.get(), &m);
    if (r < 0) {
      return failWith(kErrSystemdCall, std::string("the connection to systemd failed: ") +
                                           std::strerror(-r));
    }
    if (m != nullptr) {
      consider(m);
      uint32_t id = 0;
      const char* path = nullptr;
      const char* unit = nullptr;
      const char* how = nullptr;
      const bool ended =
          sd_bus_message_is_signal(m, kManager, "JobRemoved") > 0 &&
          sd_bus_message_read(m, "uoss", &id, &path, &unit, &how) >= 0 && path != nullptr &&
          job == path;
      if (ended) {
        result = how != nullptr ? how : "";
      }
      sd_bus_message_unref(m);
      if (ended) {
        return 0;
      }
    }
    if (r > 0) {
      continue;
    }
    const uint64_t now = monotonicNow();
    if (now >= until) {
      return failWith(kErrSystemdCall, "systemd did not finish its job " + job + " in 5 s");
    }
    sd_bus_wait(manager_.get(), (until - now) / 1000);
  }
}

void Placement::drain() {
  for (;;) {
    sd_bus_message* m = nullptr;
    if (sd_bus_process(manager_.get(), &m) <= 0) {
      sd_bus_message_unref(m);
      return;
    }
    if (m != nullptr) {
      consider(m);
      sd_bus_message_unref(m);
    }
  }
}

// A unit that begins to stop (a stop, or the stop that begins a restart)
// takes the scopes of what was moved out of it along. StopPropagatedFrom=
// carries the stop itself; a restart it carries only as a try-restart, which
// systemd 252 drops for a scope. The change comes as PropertiesChanged of
// the unit's object, ActiveState "deactivating".
void Placement::consider(sd_bus_message* m) {
  if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Properties", "PropertiesChanged") <= 0) {
    return;
  }
  const char* path = sd_bus_message_get_path(m);
  char* unit = nullptr;
  if (path == nullptr || sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &unit) <= 0) {
    return;
  }
  const std::string name = unit;
  std::free(unit);
  bool bound = false;
  for (const auto& [scope, kept] : kept_) {
    bound = bound || kept.unit == name;
  }
  if (!bound) {
    return;
  }
  const char* iface = nullptr;
  bool stopping = false;
  if (sd_bus_message_read(m, "s", &iface) < 0 || iface == nullptr ||
      std::strcmp(iface, "org.freedesktop.systemd1.Unit") != 0 ||
      sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
    return;
  }
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) {
      return;
    }
    if (std::strcmp(key, "ActiveState") == 0) {
      const char* state = nullptr;
      if (sd_bus_message_read(m, "v", "s", &state) < 0 || state == nullptr) {
        return;
      }
      stopping = std::strcmp(state, "deactivating") == 0;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return;
    }
    if (sd_bus_message_exit_container(m) < 0) {
      return;
    }
  }
  if (!stopping) {
    return;
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second.unit == name) {
      // No answer awaited: the stop is PID 1's to carry out.
      sd_bus_call_method_async(manager_.get(), nullptr, kSystemd, kManagerPath, kManager, "StopUnit",
                               nullptr, nullptr, "ss", it->first.c_str(), "replace");
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

// systemd marks the group of every unit it delegates (Delegate=yes) with the
// extended attributes trusted.delegate and user.delegate, value "1" (both in
// the systemd 252 of Debian 12, seen in the test VM); any reader sees
// user.*, only root trusted.*. Where neither is there, a delegated group
// reads as the facility's to take from. At most two reads per prefix of the
// path, and only for a process outside its slice.
int Placement::locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group) {
  std::string text;
  if (const int err = readGroup(root_, pid, text); err != 0) {
    return err;
  }
  const std::string hierarchy = root_ + "/sys/fs/cgroup";
  const auto delegated = [&hierarchy](std::string_view prefix) {
    const std::string path = hierarchy + std::string(prefix);
    return ::lgetxattr(path.c_str(), "user.delegate", nullptr, 0) >= 0 ||
           ::lgetxattr(path.c_str(), "trusted.delegate", nullptr, 0) >= 0;
  };
  return spotInSlices(text, uid, delegated, spot, group);
}

int Placement::unplace(pid_t pid, const std::string& origin) {
  std::string group;
  for (const std::string_view line : words(origin, '\n')) {
    if (line.starts_with("0::")) {
      group = line.substr(3);
      break;
    }
  }
  if (!plainGroupPath(group)) {
    return EINVAL;
  }
  const std::string path = root_ + "/sys/fs/cgroup" + (group == "/" ? "" : group) + "/cgroup.procs";
  Fd procs(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!procs.valid()) {
    return errno;
  }
  return writePid(procs.get(), pid);
}

}  // namespace kf::sd

// SPDX-License-Identifier: MIT
#include "systemd_slices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "../errors.h"
#include "../text.h"
#include "../tree.h"
#include "systemd_dropins.h"
#include "../recorded_message.h"

namespace kf::sd {

namespace {

constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* kSliceIface = "org.freedesktop.systemd1.Slice";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A unit of no file, loaded to make PID 1 look at its unit directories again.
constexpr const char* kRescanUnit = "wardctl-rescan.service";
constexpr const char* kBusNames[4] = {"CPUQuotaPerSecUSec", "MemoryMax", "MemorySwapMax",
                                      "TasksMax"};

std::string objectPath(uint32_t uid) {
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", sliceName(uid).c_str(), &path) < 0) {
    return {};
  }
  std::string out = path;
  std::free(path);
  return out;
}

// One property Get of several sent at once; the reply fills it.
struct Pending {
  uint64_t value = 0;
  int r = 1;  // 1 while no reply came
  std::string error;
};

int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* p = static_cast<Pending*>(userdata);
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    p->r = -EIO;
    p->error = e->message != nullptr ? e->message : e->name;
  } else {
    p->r = sd_bus_message_read(m, "v", "t", &p->value);
    p->r = p->r < 0 ? p->r : 0;
  }
  return 0;
}

// What a failed SetUnitProperties names: the directive systemd's message
// mentions, or all it was given.
std::string refusedWhat(const std::string& message, const Wanted& w, uint32_t uid) {
  std::string what;
  for (int pass = 0; pass < 2 && what.empty(); ++pass) {
    for (size_t i = 0; i < 4; ++i) {
      if (w[i] && (pass == 1 || message.find(kDirectives[i]) != std::string::npos)) {
        const Value& v = *w[i];
        what += (what.empty() ? "" : ", ") + std::string(kDirectives[i]) + "=" +
                (v.scale ? std::to_string(*v.scale) + "/4294967295"
                 : v.absolute == kInfinity ? std::string(i == 0 ? "" : "infinity")
                 : i == 0 ? std::to_string(v.absolute / 10000) + "%"  // per second, in percent
                          : std::to_string(v.absolute));
      }
    }
  }
  return "systemd refused " + what + " of " + sliceName(uid) + ": " + message;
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

}  // namespace

int Slices::check(std::vector<std::string>& unitPath) {
  Error error;
  char* version = nullptr;
  int r = sd_bus_get_property_string(bus_.get(), kSystemd, kManagerPath, kManager, "Version",
                                     &error.e, &version);
  if (r < 0) {
    return failWith(kErrSystemdUnreachable,
                    "this host is run by systemd, but its manager does not tell its version: " +
                        error.text(r));
  }
  const std::string found = version;
  std::free(version);
  major_ = majorVersion(found);
  if (major_ < kOldestSystemd) {
    return failWith(kErrSystemdOld,
                    "systemd " + found + " of this host is too old for the kernel facility: it "
                    "needs systemd " + std::to_string(kOldestSystemd) +
                        " or later (MemorySwapMax=, TasksMaxScale=, AttachProcessesToUnit)");
  }
  if (::access((root_ + "/sys/fs/cgroup/cgroup.controllers").c_str(), F_OK) != 0) {
    return kErrSystemdV1;
  }
  Message reply;
  r = sd_bus_get_property(bus_.get(), kSystemd, kManagerPath, kManager, "UnitPath", &error.e,
                          &reply.m, "as");
  char** paths = nullptr;
  if (r < 0 || (r = sd_bus_message_read_strv(reply.m, &paths)) < 0) {
    return failWith(kErrSystemdCall, "systemd does not tell its unit directories: " + error.text(r));
  }
  for (char** p = paths; p != nullptr && *p != nullptr; ++p) {
    unitPath.push_back(*p);
    std::free(*p);
  }
  std::free(paths);
  return 0;
}

int Slices::list(std::unordered_map<uint32_t, std::string>& out) {
  Error error;
  Message reply;
  Message call;
  int r = sd_bus_message_new_method_call(bus_.get(), &call.m, kSystemd, kManagerPath, kManager,
                                         "ListUnitsByPatterns");
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "as", 0);
  }
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "as", 1, "user-*.slice");
  }
  if (r >= 0) {
    r = sd_bus_call(bus_.get(), call.m, 0, &error.e, &reply.m);
  }
  if (r >= 0) {
    r = sd_bus_message_enter_container(reply.m, 'a', "(ssssssouso)");
  }
  while (r >= 0) {
    const char* name = nullptr;
    const char* state = nullptr;
    const char* skip = nullptr;
    const char* object = nullptr;
    uint32_t job = 0;
    r = sd_bus_message_read(reply.m, "(ssssssouso)", &name, &skip, &state, &skip, &skip, &skip,
                            &object, &job, &skip, &object);
    if (r <= 0) {
      break;
    }
    uint32_t uid = 0;
    if (parseSliceName(name, uid)) {
      out.emplace(uid, state);
    }
  }
  if (r < 0) {
    return failWith(kErrSystemdCall, "systemd does not list the loaded user slices: " +
                                         error.text(r));
  }
  return 0;
}

int Slices::relist(std::vector<uint32_t>* newly) {
  std::unordered_map<uint32_t, std::string> now;
  if (const int err = list(now); err != 0) {
    return err;
  }
  if (newly != nullptr) {
    for (const auto& [uid, state] : now) {
      if (!listedOnce_ || !loaded_.contains(uid)) {
        newly->push_back(uid);
      }
    }
  }
  loaded_ = std::move(now);
  listedOnce_ = true;
  return 0;
}

int Slices::loaded(uint32_t uid, bool& yes, std::string* state) {
  if (!listedOnce_) {
    if (const int err = relist(); err != 0) {
      return err;
    }
  }
  const auto at = loaded_.find(uid);
  yes = at != loaded_.end();
  if (yes && state != nullptr) {
    *state = at->second;
  }
  return 0;
}

std::vector<uint32_t> Slices::loadedUids() const {
  std::vector<uint32_t> uids;
  uids.reserve(loaded_.size());
  for (const auto& [uid, state] : loaded_) {
    uids.push_back(uid);
  }
  return uids;
}

// A slice that is not loaded is loaded for a question and collected again
// before the next message: one GetAll loads it once. A loaded one is asked
// the four Gets at once, their replies back in one wait: one round trip,
// without the rest of the interface's properties (some read the slice's
// group). Each reply's callback lives as long as its slot, so that none
// outlives the frame it writes into.
int Slices::read(uint32_t uid, Props& out) {
  bool yes = false;
  if (const int err = loaded(uid, yes); err != 0) {
    return err;
  }
  const std::string path = objectPath(uid);
  Pending pending[4];
  std::string failed;
  int r = 0;
  if (!yes) {
    Error error;
    Message reply;
    r = sd_bus_call_method(bus_.get(), kSystemd, path.c_str(), kProperties, "GetAll", &error.e,
                           &reply.m, "s", kSliceIface);
    if (r < 0) {
      failed = error.text(r);
    }
    if (r >= 0) {
      r = sd_bus_message_enter_container(reply.m, 'a', "{sv}");
    }
    while (r > 0) {
      const char* name = nullptr;
      if ((r = sd_bus_message_enter_container(reply.m, 'e', "sv")) <= 0 ||
          (r = sd_bus_message_read(reply.m, "s", &name)) < 0) {
        break;
      }
      int i = 0;
      while (i < 4 && std::strcmp(name, kBusNames[i]) != 0) {
        ++i;
      }
      r = i < 4 ? sd_bus_message_read(reply.m, "v", "t", &pending[i].value)
                : sd_bus_message_skip(reply.m, "v");
      if (i < 4 && r >= 0) {
        pending[i].r = 0;
      }
      if (r >= 0) {
        r = sd_bus_message_exit_container(reply.m);
      }
    }
  } else {
    sd_bus_slot* slots[4] = {};
    for (int i = 0; i < 4 && r >= 0; ++i) {
      r = sd_bus_call_method_async(bus_.get(), &slots[i], kSystemd, path.c_str(), kProperties,
                                   "Get", onReply, &pending[i], "ss", kSliceIface, kBusNames[i]);
    }
    for (int i = 0; i < 4 && r >= 0;) {
      if (pending[i].r != 1) {
        ++i;
      } else if ((r = sd_bus_process(bus_.get(), nullptr)) == 0) {
        r = sd_bus_wait(bus_.get(), UINT64_MAX);
      }
    }
    for (sd_bus_slot* slot : slots) {
      sd_bus_slot_unref(slot);
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (r < 0 || pending[i].r != 0) {
      const std::string why = !failed.empty()          ? failed
                              : r < 0                  ? std::strerror(-r)
                              : !pending[i].error.empty() ? pending[i].error
                              : pending[i].r == 1      ? "no such property"
                                                       : std::strerror(-pending[i].r);
      return failWith(kErrSystemdCall, "systemd cannot tell " + std::string(kBusNames[i]) +
                                           " of " + sliceName(uid) + ": " + why);
    }
    part(out, i) = Value{pending[i].value, {}};
  }
  return 0;
}

int Slices::loadState(uint32_t uid, std::string& state, std::string& why) {
  const std::string path = objectPath(uid);
  Error error;
  char* text = nullptr;
  int r = sd_bus_get_property_string(bus_.get(), kSystemd, path.c_str(), kUnitIface, "LoadState",
                                     &error.e, &text);
  if (r < 0) {
    return failWith(kErrSystemdCall, "systemd cannot tell whether it can load " + sliceName(uid) +
                                         ": " + error.text(r));
  }
  state = text;
  std::free(text);
  why.clear();
  if (state != "loaded") {
    Error e;
    Message reply;
    const char* name = nullptr;
    const char* message = nullptr;
    if (sd_bus_get_property(bus_.get(), kSystemd, path.c_str(), kUnitIface, "LoadError", &e.e,
                            &reply.m, "(ss)") >= 0 &&
        sd_bus_message_read(reply.m, "(ss)", &name, &message) >= 0 && message != nullptr) {
      why = message;
    }
  }
  return 0;
}

int Slices::known(uint32_t uid, bool& yes) {
  Error error;
  Message reply;
  const std::string name = sliceName(uid);
  const int r = sd_bus_call_method(bus_.get(), kSystemd, kManagerPath, kManager, "GetUnit",
                                   &error.e, &reply.m, "s", name.c_str());
  yes = r >= 0;
  if (r < 0 && !error.is(kNoSuchUnit)) {
    return failWith(kErrSystemdCall, "systemd cannot tell whether " + name + " is loaded: " +
                                         error.text(r));
  }
  return 0;
}

// SetUnitProperties with runtime set writes one file per directive into
// /run/systemd/system.control/user-N.slice.d; what was there before (an
// administrator's runtime set-property) is put back afterwards, so that the
// call leaves nothing of ours on disk.
int Slices::push(uint32_t uid, const Wanted& w) {
  const std::string name = sliceName(uid);
  const std::string runDir = root_ + "/run/systemd/system.control/" + name + ".d";
  constexpr size_t kFiles = std::size(kSetPropertyFiles);
  std::optional<std::string> before[kFiles];
  {
    Fd dir;
    if (openPath(runDir, dir) == 0) {
      for (size_t i = 0; i < kFiles; ++i) {
        std::string text;
        if (readText(dir.get(), kSetPropertyFiles[i], text) == 0) {
          before[i] = std::move(text);
        }
      }
    }
  }
  Message call;
  Error error;
  Message reply;
  int r = sd_bus_message_new_method_call(bus_.get(), &call.m, kSystemd, kManagerPath, kManager,
                                         "SetUnitProperties");
  const char* scaled[4] = {"CPUQuotaPerSecUSec", "MemoryMaxScale", "MemorySwapMaxScale",
                           "TasksMaxScale"};
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "sb", name.c_str(), 1);
  }
  if (r >= 0) {
    r = sd_bus_message_open_container(call.m, 'a', "(sv)");
  }
  for (size_t i = 0; i < 4 && r >= 0; ++i) {
    if (w[i]) {
      r = w[i]->scale ? sd_bus_message_append(call.m, "(sv)", scaled[i], "u", *w[i]->scale)
                      : sd_bus_message_append(call.m, "(sv)", kBusNames[i], "t", w[i]->absolute);
    }
  }
  if (r >= 0) {
    r = sd_bus_message_close_container(call.m);
  }
  if (r >= 0) {
    r = sd_bus_call(bus_.get(), call.m, 0, &error.e, &reply.m);
  }
  Fd dir;
  if (openPath(runDir, dir) == 0) {
    for (size_t i = 0; i < kFiles; ++i) {
      if (before[i]) {
        writeAtomic(dir.get(), kSetPropertyFiles[i], *before[i]);
      } else {
        ::unlinkat(dir.get(), kSetPropertyFiles[i], 0);
      }
    }
    dir = Fd();
    ::rmdir(runDir.c_str());  // fails while it holds other files
  }
  return r < 0 ? failWith(kErrSystemdCall, refusedWhat(error.text(r), w, uid)) : 0;
}

void Slices::usage(uint32_t uid, Usage& usage) {
  const std::string group = root_ + "/sys/fs/cgroup/user.slice/" + sliceName(uid) + "/";
  usage.cpuSeconds = readNumber(group + "cpu.stat", "usage_usec ") / 1000000;
  usage.mem = readNumber(group + "memory.current");
  usage.swap = readNumber(group + "memory.swap.current");
  usage.nproc = readNumber(group + "pids.current");
}

// PID 1 finds a slice's drop-in directories in its list of what its unit
// directories hold, which it renews when it loads a unit from files and one
// of those directories changed since. A transient unit is loaded without
// that look: where logind starts a login's slice as one (systemd before 252
// here), loading a unit that has no file makes PID 1 look again, at the
// cost of one pass over the unit directories, which may hold a directory
// per container. systemd 252 of Debian 12 starts the slice from files.
void Slices::rescan() {
  if (major_ >= kLoadsSlicesFromFiles) {
    return;
  }
  Error error;
  Message reply;
  sd_bus_call_method(bus_.get(), kSystemd, kManagerPath, kManager, "LoadUnit", &error.e, &reply.m,
                     "s", kRescanUnit);
}

}  // namespace kf::sd

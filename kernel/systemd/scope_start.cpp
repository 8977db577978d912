// SPDX-License-Identifier: MIT
// Placement's talk with PID 1 (placement.h): starting a scope, at once or
// while the daemon goes on, following its job, and stopping the scopes of a
// unit that begins to stop.
#include <cstdlib>
#include <cstring>

#include "../errors.h"
#include "placement.h"
#include "placement_io.h"
#include "../recorded_message.h"
#include "systemd_units.h"

namespace kf::sd {

namespace {

constexpr const char* kNoSuchProcess = "org.freedesktop.systemd1.NoSuchProcess";
// How long a start of a scope may take before the move counts as failed (it
// is retried). PID 1 runs the job right after it answers the call.
constexpr uint64_t kStartWaitNs = 5000000000;

}  // namespace

// StartTransientUnit of scope in slice with pid in it, bound to unit (when
// there is one) by the dependency binding.
int Placement::startCall(const std::string& scope, const std::string& slice,
                         const std::string& description, pid_t pid, const std::string& unit,
                         bool after, const char* binding, Error& error, Message& reply) {
  Message call;
  int r = startMessage(scope, slice, description, pid, unit, after, binding, call);
  if (r >= 0) {
    talked_ = true;
    r = sd_bus_call(manager_.get(), call.m, 0, &error.e, &reply.m);
  }
  return r;
}

int Placement::startMessage(const std::string& scope, const std::string& slice,
                            const std::string& description, pid_t pid, const std::string& unit,
                            bool after, const char* binding, Message& call) {
  int r = sd_bus_message_new_method_call(manager_.get(), &call.m, kSystemd, kManagerPath, kManager,
                                         "StartTransientUnit");
  if (r >= 0) {
    r = sd_bus_message_append(call.m, "ss", scope.c_str(), "fail");
  }
  if (r >= 0) {
    r = sd_bus_message_open_container(call.m, 'a', "(sv)");
  }
  if (r >= 0) {
    // Delegated with no controllers of its own (Delegate=yes, then an
    // empty DelegateControllers=): the moves need the delegation alone,
    // and the slice's limits count the scope's processes whatever the
    // scope's own controllers. With all of them (Delegate=yes alone) the
    // slice would enable cpuset and io for it, and every move would pay
    // each controller's migration (the cpuset's waits for its work queue).
    r = sd_bus_message_append(call.m, "(sv)(sv)(sv)(sv)(sv)(sv)", "Slice", "s", slice.c_str(),
                              "Description", "s", description.c_str(), "PIDs", "au", 1,
                              uint32_t(pid), "Delegate", "b", 1, "DelegateControllers", "as", 0,
                              "CollectMode", "s", "inactive-or-failed");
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
  return r;
}

int Placement::start(uint32_t uid, pid_t pid, const std::string& scope, const std::string& unit,
                     Fd& procs) {
  const std::string slice = sliceName(uid);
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
  const std::string text = description(uid, unit);
  int r = startCall(scope, slice, text, pid, unit, after, "StopPropagatedFrom", error, reply);
  if (r < 0 && !unit.empty() && error.is("org.freedesktop.DBus.Error.InvalidArgs")) {
    Error again;
    r = startCall(scope, slice, text, pid, unit, after, "PartOf", again, reply);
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

// The start of a scope while the daemon goes on: its first process is in
// PIDs=, the ones that come for it meanwhile wait in starting_ and are moved
// in once its job is done (JobRemoved, "done"); a refused start or a failed
// job counts them as failed, for the caller to look again later.
int Placement::startAsync(uint32_t uid, pid_t pid, const std::string& scope, const std::string& unit) {
  const std::string slice = sliceName(uid);
  Message call;
  int r = startMessage(scope, slice, description(uid, unit), pid, unit,
                       !unit.empty() && unitActive(unit), "StopPropagatedFrom", call);
  Starting& entry = starting_[scope];
  entry = Starting{uid, unit, {}, nullptr};
  if (r >= 0) {
    talked_ = true;
    r = sd_bus_call_async(manager_.get(), &entry.slot, call.m, &Placement::replied, this, 0);
  }
  if (r < 0) {
    starting_.erase(scope);
    return failWith(kErrSystemdCall, "cannot ask systemd to start " + scope + ": " +
                                         std::strerror(-r));
  }
  entry.first = pid;
  return 0;
}

int Placement::replied(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* placement = static_cast<Placement*>(self);
  const sd_bus_slot* slot = sd_bus_get_current_slot(sd_bus_message_get_bus(m));
  for (auto& [scope, entry] : placement->starting_) {
    if (entry.slot != slot) {
      continue;
    }
    sd_bus_slot_unref(entry.slot);
    entry.slot = nullptr;
    const char* job = nullptr;
    const std::string name = scope;
    if (sd_bus_message_is_method_error(m, kUnitExists) > 0) {
      // Started by another caller, or one of the same name still going
      // away: joined when it runs, else tried again by the caller later.
      placement->started(name, true, true);
    } else if (sd_bus_message_is_method_error(m, nullptr) > 0 ||
               sd_bus_message_read(m, "o", &job) < 0 || job == nullptr) {
      placement->started(name, false, false);  // the caller looks again later
    } else {
      placement->jobs_[job] = scope;
    }
    break;
  }
  return 1;
}

void Placement::started(const std::string& scope, bool done, bool withFirst) {
  const auto found = starting_.find(scope);
  if (found == starting_.end()) {
    return;
  }
  Starting entry = std::move(found->second);
  starting_.erase(found);
  if (entry.slot != nullptr) {
    sd_bus_slot_unref(entry.slot);
  }
  Fd procs;
  if (!done || openScope(entry.uid, scope, false, procs) != 0) {
    failed_ += static_cast<int>(entry.waiting.size()) + 1;
    return;
  }
  if (withFirst) {
    entry.waiting.push_back(entry.first);
  }
  for (const pid_t pid : entry.waiting) {
    if (const int err = writePid(procs.get(), pid); err != 0 && err != ESRCH) {
      ++failed_;
    }
  }
  if (kept_.size() >= kMaxKept) {
    kept_.clear();
  }
  kept_[scope] = Kept{std::move(procs), entry.unit};
}

std::string Placement::description(uint32_t uid, const std::string& unit) {
  return "Processes of uid " + decimal(uid) + " that wardctl-placer took " +
         (unit.empty() ? std::string("from no unit") : "out of " + unit);
}

bool Placement::unitActive(const std::string& unit) {
  if (active_.contains(unit)) {
    return true;
  }
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) < 0) {
    return false;
  }
  Error error;
  char* state = nullptr;
  talked_ = true;
  const int r = sd_bus_get_property_string(manager_.get(), kSystemd, path,
                                           "org.freedesktop.systemd1.Unit", "ActiveState",
                                           &error.e, &state);
  std::free(path);
  const bool active = r >= 0 && (std::strcmp(state, "active") == 0 || std::strcmp(state, "reloading") == 0);
  std::free(state);
  if (active) {
    if (active_.size() >= kMaxKept) {
      active_.clear();
    }
    active_.insert(unit);
  }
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

int Placement::drain(bool readable) {
  async_ = true;
  if (readable || talked_) {
    talked_ = false;
    process();
  }
  const int failed = failed_;
  failed_ = 0;
  return failed;
}

void Placement::process() {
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
  if (!jobs_.empty() && sd_bus_message_is_signal(m, kManager, "JobRemoved") > 0) {
    uint32_t id = 0;
    const char* job = nullptr;
    const char* unit = nullptr;
    const char* result = nullptr;
    if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) >= 0 && job != nullptr) {
      if (const auto found = jobs_.find(job); found != jobs_.end()) {
        const std::string scope = found->second;
        jobs_.erase(found);
        started(scope, result != nullptr && std::strcmp(result, "done") == 0, false);
      }
    }
    return;
  }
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
  active_.erase(name);  // asked again at the next start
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
      talked_ = true;
      sd_bus_call_method_async(manager_.get(), nullptr, kSystemd, kManagerPath, kManager, "StopUnit",
                               nullptr, nullptr, "ss", it->first.c_str(), "replace");
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kf::sd

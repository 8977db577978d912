// SPDX-License-Identifier: MIT
#include "systemd_sessions.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../errors.h"
#include "../text.h"
#include "../tree.h"
#include "../recorded_message.h"
#include "systemd_units.h"

namespace kf::sd {

namespace {

constexpr const char* kSessionIface = "org.freedesktop.login1.Session";

}  // namespace

int Sessions::connect() {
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

int Sessions::list(int64_t id, const std::function<bool(uint32_t uid)>& counts,
                   std::vector<Session>& out) {
  out.clear();
  if (const int err = connect(); err != 0) {
    return err;
  }
  Error error;
  Message reply;
  int r = sd_bus_call_method(login_.get(), kLogin, "/org/freedesktop/login1",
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
    if (uid != 0 && (id < 0 || uid == id) && counts(uid)) {
      found.push_back({sid, uid, path});
    }
  }
  if (r < 0) {
    return failWith(kErrSystemdCall, "logind does not list its sessions: " + error.text(r));
  }
  for (const Found& f : found) {
    Error e;
    uint32_t leader = 0;
    char* scope = nullptr;
    if (sd_bus_get_property_trivial(login_.get(), kLogin, f.path.c_str(), kSessionIface, "Leader",
                                    &e.e, 'u', &leader) < 0 ||
        sd_bus_get_property_string(login_.get(), kLogin, f.path.c_str(), kSessionIface, "Scope",
                                   &e.e, &scope) < 0) {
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
      if (openPath(root_ + "/sys/fs/cgroup/user.slice/" + sliceName(f.uid) + "/" + scopeName,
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
    out.push_back({f.uid, sessionNumber(f.id), count, leaderThere ? int64_t(leader) : -1});
  }
  std::sort(out.begin(), out.end(), [](const Session& a, const Session& b) {
    return a.uid != b.uid ? a.uid < b.uid : a.sid < b.sid;
  });
  return 0;
}

}  // namespace kf::sd

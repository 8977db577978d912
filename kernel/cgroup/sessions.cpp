// SPDX-License-Identifier: MIT
#include "sessions.h"

#include <map>

#include "../text.h"
#include "../tree.h"

namespace kf {

namespace {

// The session id is the sixth field of /proc/PID/stat, counted after the
// command name in parentheses (which may itself hold spaces and ')'):
// "PID (COMM) STATE PPID PGRP SESSION ...".
bool sessionOf(int proc, int64_t pid, int64_t& sid) {
  Fd dir;
  std::string text;
  if (openDir(proc, decimal(pid).c_str(), dir) != 0 || readText(dir.get(), "stat", text) != 0) {
    return false;
  }
  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return false;
  }
  const auto fields = words(std::string_view(text).substr(close + 1));
  return fields.size() > 3 && parseInt(fields[3], sid);
}

}  // namespace

void groupSessions(int proc, uint32_t id, std::string_view procs, std::vector<Session>& out) {
  std::map<int64_t, uint32_t> counts;  // session id -> processes
  for (std::string_view word : words(procs, '\n')) {
    int64_t pid = 0;
    int64_t sid = 0;
    if (parseInt(trimmed(word), pid) && pid > 0 && sessionOf(proc, pid, sid)) {
      ++counts[sid];
    }
  }
  for (const auto& [sid, count] : counts) {
    int64_t leaderSid = -1;
    const bool alive = sid > 0 && sessionOf(proc, sid, leaderSid) && leaderSid == sid;
    out.push_back(Session{id, static_cast<uint32_t>(sid), count, alive ? sid : -1});
  }
}

}  // namespace kf

// SPDX-License-Identifier: MIT
// logind's sessions of the users with a container, over the system bus
// (connected at the first question), with the processes of each session's
// scope read from its group.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../backend.h"
#include "systemd_bus.h"

namespace kf::sd {

class Sessions {
 public:
  explicit Sessions(const std::string& root) : root_(root) {}
  // The sessions of uid id (-1: of every uid) for which counts(uid) holds,
  // by uid and session; uid 0's never.
  int list(int64_t id, const std::function<bool(uint32_t uid)>& counts, std::vector<Session>& out);

 private:
  int connect();

  const std::string& root_;
  Bus login_;
};

}  // namespace kf::sd

// SPDX-License-Identifier: MIT
// The kernel's process events, read from the netlink process connector
// (CN_IDX_PROC): every fork, exec, uid change and exit of a process on the
// host, with the numeric ids the kernel gives and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "../tree.h"

namespace kf::placer {

struct Event {
  enum Kind : uint8_t { kFork, kExec, kUid, kExit };
  Kind kind;
  pid_t pid;       // the process (thread group) the event is about; the child of a fork
  pid_t parent;    // fork: the parent's thread group
  uint32_t ruid;   // uid: the new real and effective uids
  uint32_t euid;
  uint64_t when;   // the kernel's CLOCK_MONOTONIC time of the event, in ns
};

class Connector {
 public:
  // The socket's default queue: bursts of forks fit.
  static constexpr int kReceiveBuffer = 32 << 20;
  // Opens the socket with a queue of about buffer bytes and subscribes to
  // the events (needs CAP_NET_ADMIN). 0 or an errno.
  int open(int buffer = kReceiveBuffer);
  // Stops the subscription; the kernel counts its listeners.
  ~Connector();
  int fd() const { return socket_.get(); }
  // Appends the events that are waiting, without blocking. 0 (out may stay
  // empty), ENOBUFS when events were lost because the socket overran (the
  // ones after the loss are still read), or another errno.
  int receive(std::vector<Event>& out);

 private:
  int subscribe(bool listen);
  Fd socket_;
  bool filtered_ = false;  // the kernel sends only the kinds asked for
  std::vector<char> buffers_;
};

}  // namespace kf::placer

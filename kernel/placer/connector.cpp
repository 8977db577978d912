// SPDX-License-Identifier: MIT
#include "connector.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kf::placer {

namespace {

// Each datagram is one netlink message: nlmsghdr, then cn_msg (its id is
// {CN_IDX_PROC, CN_VAL_PROC}, len the size of the payload), then one struct
// proc_event. A message of another kind or a short one is skipped.
constexpr size_t kMessage = 256;     // room for one event message, with slack
constexpr unsigned kBatch = 256;     // messages per recvmmsg

// Since Linux 6.6 a listener may name the events it wants (struct
// proc_input: the operation, then a mask of event kinds) and the kernel
// sends it no others; older kernels take the operation alone and ignore a
// request of any other size.
bool kernelFilters() {
  utsname name;
  unsigned major = 0;
  unsigned minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 6));
}

}  // namespace

// The request: nlmsghdr, cn_msg for {CN_IDX_PROC, CN_VAL_PROC}, then the
// operation as a 32-bit number and, where the kernel filters, the mask.
int Connector::subscribe(bool listen) {
  // Exits too: a process whose exit comes in the same run as its uid change
  // and that is dead by then is not moved (Placer::handleRun).
  constexpr uint32_t kWanted = proc_event::PROC_EVENT_FORK | proc_event::PROC_EVENT_EXEC |
                               proc_event::PROC_EVENT_UID | proc_event::PROC_EVENT_EXIT;
  const uint32_t body[2] = {listen ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE, kWanted};
  const size_t bodySize = filtered_ ? sizeof body : sizeof body[0];
  const size_t size = NLMSG_HDRLEN + sizeof(cn_msg) + bodySize;
  alignas(nlmsghdr) char request[NLMSG_HDRLEN + sizeof(cn_msg) + sizeof body] = {};
  nlmsghdr header{};
  header.nlmsg_len = static_cast<uint32_t>(size);
  header.nlmsg_type = NLMSG_DONE;
  header.nlmsg_pid = 0;
  cn_msg message{};
  message.id.idx = CN_IDX_PROC;
  message.id.val = CN_VAL_PROC;
  message.len = static_cast<uint16_t>(bodySize);
  std::memcpy(request, &header, sizeof header);
  std::memcpy(request + NLMSG_HDRLEN, &message, sizeof message);
  std::memcpy(request + NLMSG_HDRLEN + sizeof(cn_msg), body, bodySize);
  ssize_t sent;
  do {
    sent = ::send(socket_.get(), request, size, 0);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size) ? 0 : (sent < 0 ? errno : EIO);
}

int Connector::open(int buffer) {
  socket_ = Fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket_.valid()) {
    return errno;
  }
  // SO_RCVBUFFORCE (root) goes past net.core.rmem_max; SO_RCVBUF is the
  // fallback where it is refused.
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  address.nl_pid = 0;  // the kernel picks a port id
  if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    socket_ = Fd();
    return err;
  }
  filtered_ = kernelFilters();
  if (const int err = subscribe(true); err != 0) {
    socket_ = Fd();
    return err;
  }
  buffers_.assign(size_t{kBatch} * kMessage, 0);
  return 0;
}

Connector::~Connector() {
  if (socket_.valid()) {
    subscribe(false);
  }
}

int Connector::receive(std::vector<Event>& out) {
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  std::memset(messages, 0, sizeof messages);
  for (unsigned i = 0; i < kBatch; ++i) {
    vectors[i] = {buffers_.data() + size_t{i} * kMessage, kMessage};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int lost = 0;
  // A bounded share per call, so that a flood of events is placed as it
  // comes instead of queued up here.
  for (int round = 0; round < 8; ++round) {
    const int got = ::recvmmsg(socket_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return lost;
      }
      if (errno == ENOBUFS) {
        lost = ENOBUFS;  // the queue overran; what follows is read on
        continue;
      }
      return errno;
    }
    for (int i = 0; i < got; ++i) {
      const char* data = buffers_.data() + size_t(i) * kMessage;
      const size_t size = messages[i].msg_len;
      if (size < NLMSG_LENGTH(sizeof(cn_msg)) + sizeof(uint32_t) * 4) {
        continue;
      }
      nlmsghdr header;
      cn_msg message;
      std::memcpy(&header, data, sizeof header);
      std::memcpy(&message, data + NLMSG_HDRLEN, sizeof message);
      const size_t payload = NLMSG_HDRLEN + sizeof(cn_msg);
      if (header.nlmsg_type != NLMSG_DONE || message.id.idx != CN_IDX_PROC ||
          message.id.val != CN_VAL_PROC || payload + message.len > size ||
          message.len < offsetof(proc_event, event_data) + sizeof(proc_event::event_data.fork)) {
        continue;
      }
      proc_event event;
      std::memset(&event, 0, sizeof event);
      std::memcpy(&event, data + payload, std::min<size_t>(message.len, sizeof event));
      Event e{};
      e.when = event.timestamp_ns;
      switch (event.what) {
        case proc_event::PROC_EVENT_FORK:
          e.kind = Event::kFork;
          // A new thread is no new process: only a child that leads its own
          // thread group is one.
          if (event.event_data.fork.child_pid != event.event_data.fork.child_tgid) {
            continue;
          }
          e.pid = event.event_data.fork.child_tgid;
          e.parent = event.event_data.fork.parent_tgid;
          break;
        case proc_event::PROC_EVENT_EXEC:
          e.kind = Event::kExec;
          e.pid = event.event_data.exec.process_tgid;
          break;
        case proc_event::PROC_EVENT_UID:
          e.kind = Event::kUid;
          e.pid = event.event_data.id.process_tgid;
          e.ruid = event.event_data.id.r.ruid;
          e.euid = event.event_data.id.e.euid;
          break;
        case proc_event::PROC_EVENT_EXIT:
          // A thread's exit leaves its process running.
          if (event.event_data.exit.process_pid != event.event_data.exit.process_tgid) {
            continue;
          }
          e.kind = Event::kExit;
          e.pid = event.event_data.exit.process_tgid;
          break;
        default:
          continue;
      }
      out.push_back(e);
    }
    if (static_cast<unsigned>(got) < kBatch) {
      break;
    }
  }
  return lost;
}

}  // namespace kf::placer

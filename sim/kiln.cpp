// SPDX-License-Identifier: MIT
// libkiln.so.1 of the simulator: opening and releasing handles, the calls
// that read or change the state, and the API version. Every call appends its
// line to the call log first, then consults the fault rules, then works.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capi/abi.h"
#include "capi/guard.h"
#include "capi/list.h"
#include "decimal.h"
#include "environment.h"
#include "state_file.h"

struct libward {
  bool isVolatile = false;
  sim::State state;  // the handle's own state when isVolatile
};

namespace {

template <class T>
std::string decimal(T value) {
  std::string text;
  sim::appendDecimal(text, value);
  return text;
}

// A volatile handle works on its own copy; any other reads the file under its
// lock for every call.
int useState(libward* handle, sim::Access access, const std::function<int(sim::State&)>& use) {
  if (handle->isVolatile) {
    return use(handle->state);
  }
  return sim::withLockedState(sim::statePath(), access, use);
}

using capi::guarded;
using capi::handOut;

ward_user_stat toUserStat(const sim::Container& c) {
  ward_user_stat out{};
  out.wus_id = c.id;
  out.wus_rid = c.id;
  out.wus_limits.ward_cpu = c.cpu;
  out.wus_limits.ward_memory_phy = c.pmem;
  out.wus_limits.ward_swap = c.swap;
  out.wus_limits.ward_nproc = c.nproc;
  return out;
}

ward_session_info toSessionInfo(const sim::Session& s) {
  ward_session_info out{};
  out.wss_uid = s.uid;
  out.wss_rid = s.rid;
  out.wss_id = s.sid;
  out.wss_flags = s.flags;
  out.wss_nproc = s.nproc;
  out.wss_pid = s.pid;
  return out;
}

// 0 and a new handle, or an errno.
int openHandle(libward*& out) {
  return guarded([&] {
    auto handle = std::make_unique<libward>();
    if (sim::envIsOne("WARD_SIM_VOLATILE")) {
      handle->isVolatile = true;
      const int code = sim::withLockedState(sim::statePath(), sim::Access::Read,
                                            [&](sim::State& state) {
                                              handle->state = std::move(state);
                                              return 0;
                                            });
      if (code != 0) {
        return code;
      }
    }
    out = handle.release();
    return 0;
  });
}

}  // namespace

libward* kiln_init(uint32_t* flags) {
  sim::logCall("init");
  if (flags != nullptr) {
    const char* word = std::getenv("WARD_SIM_FLAGS");
    *flags = word != nullptr ? sim::parseDecimal<uint32_t>(word).value_or(0) : 0;
  }
  if (const char* injected = std::getenv("WARD_SIM_INIT_ERRNO")) {
    errno = sim::parseDecimal<int>(injected).value_or(EINVAL);  // 0 included
    return nullptr;
  }
  libward* handle = nullptr;
  if (const int err = openHandle(handle); err != 0) {
    errno = err;  // last, so that nothing after it can change it
    return nullptr;
  }
  return handle;
}

int kiln_free(libward* handle) {
  sim::logCall("free");
  delete handle;
  return 0;
}

int kiln_set_limits(libward* handle, unsigned int id, const libward_settings* s) {
  const std::string idText = decimal(id);
  std::string line = "set " + idText;
  if (s != nullptr) {
    for (const int64_t field : {int64_t{s->ward_cpu}, int64_t{s->ward_cpu_w}, s->ward_memory_phy,
                                s->ward_swap, int64_t{s->ward_nproc}, int64_t{s->ward_enters},
                                s->ward_io, int64_t{s->ward_iops}}) {
      line += ' ';
      sim::appendDecimal(line, field);
    }
  }
  sim::logCall(line);
  if (const int code = sim::faultCode("set", idText); code != 0) {
    return code;
  }
  if (handle == nullptr || s == nullptr || s->ward_cpu < 0 || s->ward_memory_phy < 0 ||
      s->ward_swap < 0 || s->ward_nproc < 0) {
    return EINVAL;
  }
  const sim::Container container{id, s->ward_cpu, s->ward_memory_phy, s->ward_swap, s->ward_nproc};
  const int rc = guarded([&] {
    return useState(handle, sim::Access::Change, [&](sim::State& state) {
      state.set(container);
      return 0;
    });
  });
  if (rc == 0 && sim::killAfter("set", idText)) {
    ::raise(SIGKILL);
  }
  return rc;
}

int kiln_get_limits(libward* handle, unsigned int id, ward_user_stat** list, unsigned int* count) {
  const std::string idText = decimal(static_cast<int>(id));
  sim::logCall("get_limits " + idText);
  if (const int code = sim::faultCode("get_limits", idText); code != 0) {
    return code;
  }
  if (handle == nullptr || list == nullptr || count == nullptr) {
    return EINVAL;
  }
  return guarded([&] {
    // The list is filled under the lock, straight from the state.
    return useState(handle, sim::Access::Read, [&](sim::State& state) {
      if (id != 0xFFFFFFFFu) {
        const sim::Container* c = state.find(id);
        if (c == nullptr) {
          return ENOENT;
        }
        return handOut<ward_user_stat>(
            capi::kUserListTag, 1, [&](auto put) { put(toUserStat(*c)); }, list, count);
      }
      return handOut<ward_user_stat>(
          capi::kUserListTag, state.containerCount(),
          [&](auto put) {
            state.forEachContainer([&](const sim::Container& c) { put(toUserStat(c)); });
          },
          list, count);
    });
  });
}

int kiln_get_sessions_info(libward* handle, int id, ward_session_info** list,
                           unsigned int* count) {
  const std::string idText = decimal(id);
  sim::logCall("get_sessions " + idText);
  if (const int code = sim::faultCode("get_sessions", idText); code != 0) {
    return code;
  }
  if (handle == nullptr || list == nullptr || count == nullptr) {
    return EINVAL;
  }
  return guarded([&] {
    std::vector<ward_session_info> items;
    const int code = useState(handle, sim::Access::Read, [&](sim::State& state) {
      // A uid above the int range arrives as a negative id: compare the bits.
      const uint32_t uid = static_cast<uint32_t>(id);
      state.forEachSession([&](const sim::Session& s) {
        if (id == -1 || s.uid == uid) {
          items.push_back(toSessionInfo(s));
        }
      });
      return 0;
    });
    if (code != 0) {
      return code;
    }
    return handOut<ward_session_info>(
        capi::kSessionListTag, items.size(),
        [&](auto put) {
          for (const ward_session_info& item : items) {
            put(item);
          }
        },
        list, count);
  });
}

int kiln_delete(libward* handle, unsigned int id) {
  const std::string idText = decimal(id);
  sim::logCall("delete " + idText);
  if (const int code = sim::faultCode("delete", idText); code != 0) {
    return code;
  }
  if (handle == nullptr) {
    return EINVAL;
  }
  const int rc = guarded([&] {
    return useState(handle, sim::Access::Change,
                    [&](sim::State& state) { return state.remove(id) ? 0 : ENOENT; });
  });
  if (rc == 0 && sim::killAfter("delete", idText)) {
    ::raise(SIGKILL);
  }
  return rc;
}

int kiln_get_api_version(void) {
  sim::logCall("api_version");
  const char* version = std::getenv("WARD_SIM_API_VERSION");
  return version != nullptr ? sim::parseDecimal<int>(version).value_or(1) : 1;
}

// SPDX-License-Identifier: MIT
// libkiln.so.1 of the kernel facility: handles, the calls that read or change
// the control groups, and the API version. A handle is an opened back end;
// nothing is cached between calls but the open hierarchy directories.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "backend.h"
#include "capi/abi.h"
#include "capi/guard.h"
#include "capi/list.h"
#include "facility_where.h"
#include "errors.h"

struct libward {
  std::unique_ptr<kf::Backend> facility;
};

namespace {

using capi::guarded;

int32_t clamp32(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

ward_user_stat toUserStat(uint32_t id, const kf::Limits& limits, const kf::Usage& usage) {
  ward_user_stat out{};
  out.wus_id = id;
  out.wus_rid = id;
  out.wus_limits.ward_cpu = clamp32(limits.cpu);
  out.wus_limits.ward_memory_phy = limits.pmem;
  out.wus_limits.ward_swap = limits.swap;
  out.wus_limits.ward_nproc = clamp32(limits.nproc);
  out.wus_usage.wu_cpu = clamp32(usage.cpuSeconds);
  out.wus_usage.wu_mem = usage.mem;
  out.wus_usage.wu_swap = usage.swap;
  out.wus_usage.wu_nproc = clamp32(usage.nproc);
  return out;
}

template <class T>
int handOut(uint64_t tag, const std::vector<T>& items, T** list, unsigned int* count) {
  return capi::handOut<T>(
      tag, items.size(),
      [&](auto put) {
        for (const T& item : items) {
          put(item);
        }
      },
      list, count);
}

}  // namespace

libward* kiln_init(uint32_t* flags) {
  if (flags != nullptr) {
    *flags = 0;  // limiting is never switched off here
  }
  libward* handle = nullptr;
  const int err = guarded([&] {
    auto* opened = new libward;
    if (const int code = kf::openBackend(kf::facilityWhere(), opened->facility); code != 0) {
      delete opened;
      return code;
    }
    handle = opened;
    return 0;
  });
  if (err != 0) {
    errno = err;  // last, so that nothing after it can change it
  }
  return handle;
}

int kiln_free(libward* handle) {
  delete handle;
  return 0;
}

int kiln_set_limits(libward* handle, unsigned int id, const libward_settings* s) {
  if (handle == nullptr || s == nullptr || s->ward_cpu < 0 || s->ward_memory_phy < 0 ||
      s->ward_swap < 0 || s->ward_nproc < 0) {
    return EINVAL;
  }
  const kf::Limits limits{s->ward_cpu, s->ward_memory_phy, s->ward_swap, s->ward_nproc};
  return guarded([&] { return handle->facility->setLimits(id, limits); });
}

int kiln_get_limits(libward* handle, unsigned int id, ward_user_stat** list, unsigned int* count) {
  if (handle == nullptr || list == nullptr || count == nullptr) {
    return EINVAL;
  }
  return guarded([&] {
    std::vector<uint32_t> ids;
    const bool all = id == 0xFFFFFFFFu;
    if (all) {
      if (const int err = handle->facility->ownIds(ids); err != 0) {
        return err;
      }
    } else {
      ids.push_back(id);
    }
    std::vector<ward_user_stat> items;
    items.reserve(ids.size());
    for (const uint32_t each : ids) {
      kf::Limits limits;
      kf::Usage usage;
      const int err = handle->facility->getLimits(each, limits, usage);
      if ((err == ENOENT || err == kf::kErrFollowsDefault) && all) {
        continue;  // its group went after its marker was read
      }
      if (err != 0) {
        return err;
      }
      items.push_back(toUserStat(each, limits, usage));
    }
    return handOut(capi::kUserListTag, items, list, count);
  });
}

int kiln_get_sessions_info(libward* handle, int id, ward_session_info** list,
                           unsigned int* count) {
  if (handle == nullptr || list == nullptr || count == nullptr) {
    return EINVAL;
  }
  return guarded([&] {
    // A uid above the int range arrives as a negative id: keep its bits.
    const int64_t which = id == -1 ? -1 : int64_t{static_cast<uint32_t>(id)};
    std::vector<kf::Session> sessions;
    if (const int err = handle->facility->sessions(which, sessions); err != 0) {
      return err;
    }
    std::vector<ward_session_info> items;
    for (const kf::Session& s : sessions) {
      ward_session_info item{};
      item.wss_uid = s.uid;
      item.wss_rid = s.uid;
      item.wss_id = s.sid;
      item.wss_nproc = s.nproc;
      item.wss_pid = s.leader;
      items.push_back(item);
    }
    return handOut(capi::kSessionListTag, items, list, count);
  });
}

int kiln_delete(libward* handle, unsigned int id) {
  if (handle == nullptr) {
    return EINVAL;
  }
  return guarded([&] { return handle->facility->remove(id); });
}

int kiln_get_api_version(void) { return 1; }

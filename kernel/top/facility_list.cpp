// SPDX-License-Identifier: MIT
#include "facility_list.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capi/abi.h"
#include "sampler.h"

namespace kf::top {

struct FacilityList::Calls {
  decltype(&kiln_init) init = nullptr;
  decltype(&kiln_free) free = nullptr;
  decltype(&kiln_get_limits) limits = nullptr;
  decltype(&kiln_index_user_info) index = nullptr;
  decltype(&kiln_free_user_info) freeList = nullptr;
};

namespace {

template <class F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

}  // namespace

FacilityList::FacilityList() = default;

FacilityList::~FacilityList() {
  if (handle_ != nullptr) {
    calls_->free(static_cast<libward*>(handle_));
  }
  for (void* library : {ward_, kiln_}) {
    if (library != nullptr) {
      ::dlclose(library);
    }
  }
}

std::string FacilityList::open() {
  // By their sonames, from the search path the program was built with (the
  // private directory wardctl uses) or the system's.
  kiln_ = ::dlopen("libkiln.so.1", RTLD_NOW | RTLD_LOCAL);
  ward_ = kiln_ != nullptr ? ::dlopen("libward.so.0", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (ward_ == nullptr) {
    const char* why = ::dlerror();
    return std::string("cannot load the facility: ") + (why != nullptr ? why : "not found");
  }
  calls_ = std::make_unique<Calls>();
  if (!bind(kiln_, "kiln_init", calls_->init) || !bind(kiln_, "kiln_free", calls_->free) ||
      !bind(kiln_, "kiln_get_limits", calls_->limits) ||
      !bind(ward_, "kiln_index_user_info", calls_->index) ||
      !bind(ward_, "kiln_free_user_info", calls_->freeList)) {
    return "the facility's libraries lack a function of the interface";
  }
  uint32_t flags = 0;
  errno = 0;
  handle_ = calls_->init(&flags);
  if (handle_ == nullptr) {
    return std::string("the facility cannot be opened: ") + std::strerror(errno);
  }
  return {};
}

std::string FacilityList::sample(Sample& out) {
  ward_user_stat* list = nullptr;
  unsigned int count = 0;
  // -1: every container.
  const int err = calls_->limits(static_cast<libward*>(handle_), static_cast<unsigned>(-1), &list, &count);
  if (err != 0) {
    return std::string("the facility refused to list its containers: ") + std::strerror(err);
  }
  out.readings.clear();
  out.monotonicUsec = monotonicUsec();
  out.unixSeconds = ::time(nullptr);
  for (unsigned int i = 0; i < count; ++i) {
    const ward_user_stat* stat = calls_->index(list, static_cast<int>(i));
    if (stat == nullptr) {
      continue;
    }
    Reading reading;
    reading.uid = stat->wus_id;
    reading.own = true;
    const libward_settings& l = stat->wus_limits;
    reading.limits = Limits{l.ward_cpu, l.ward_memory_phy, l.ward_swap, l.ward_nproc};
    const libward_usage& u = stat->wus_usage;
    reading.counters.cpuUsec = int64_t{u.wu_cpu} * 1000000;  // whole seconds
    reading.counters.memory = u.wu_mem;
    reading.counters.swap = u.wu_swap;
    reading.counters.tasks = u.wu_nproc;
    out.readings.push_back(std::move(reading));
  }
  if (list != nullptr) {
    calls_->freeList(list);
  }
  std::stable_sort(out.readings.begin(), out.readings.end(),
                   [](const Reading& a, const Reading& b) { return a.uid < b.uid; });
  return {};
}

}  // namespace kf::top

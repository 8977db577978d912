// SPDX-License-Identifier: MIT
#include "facility/facility.h"

#include <utility>

Result<Facility> Facility::open() {
  const KilnInitResult init = KilnInit();
  if (init.handle != nullptr) {
    return Facility(init.handle);
  }
  if (init.disabled == 1) {
    return fail(kDisabledMessage);
  }
  // Read errno before anything else can run and overwrite what kiln_init left.
  const int err = KilnGetErrno();
  return fail(format("init error %s", KilnGetErrnoDescr(err).c_str()));
}

Facility::Facility(Facility&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Facility& Facility::operator=(Facility&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) {
      KilnFree(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Facility::~Facility() {
  if (handle_ != nullptr) {
    KilnFree(handle_);
  }
}

Result<std::vector<WardUserStat>> listAllContainers(libward* handle) {
  return KilnGetLimits(handle, kAllContainers);
}

// SPDX-License-Identifier: MIT
// Opening the facility, as every command that works on it begins: a move-only
// owner of the handle that releases it with KilnFree exactly once, when the
// last owner goes away. Declared before the lock and the database, it is
// released after them.
#pragma once

#include <vector>

#include "common/error.h"
#include "facility/kiln.h"

// The id that asks the facility for every container.
inline constexpr uint32_t kAllContainers = 0xFFFFFFFF;

// Every container the facility holds, or "get limits error TEXT".
[[nodiscard]] Result<std::vector<WardUserStat>> listAllContainers(libward* handle);

class Facility {
 public:
  // The two messages of a facility that cannot be opened. The first is chosen
  // whenever kiln_init reports limiting switched off, whatever errno holds.
  static constexpr const char* kDisabledMessage =
      "WARD limiting disabled. For enabling use \"ward_admin limiting on\" command";

  // Fails with kDisabledMessage or "init error TEXT", TEXT being the library's
  // description of the errno kiln_init left. A usable handle is used even
  // when the facility reports limiting switched off.
  static Result<Facility> open();

  Facility(Facility&& other) noexcept;
  Facility& operator=(Facility&& other) noexcept;
  Facility(const Facility&) = delete;
  Facility& operator=(const Facility&) = delete;
  ~Facility();

  libward* handle() const { return handle_; }

 private:
  explicit Facility(libward* handle) : handle_(handle) {}
  libward* handle_;
};

// SPDX-License-Identifier: MIT
// Containers read through the facility's own libraries (libkiln.so.1 and
// libward.so.0, loaded as wardctl loads them) instead of from the groups:
// for a facility that keeps no groups to read, such as the simulator. It
// gives what `climits` shows, the containers of their own with their
// limits and usage, and none of the kernel's counters.
#pragma once

#include <memory>
#include <string>

#include "rows.h"

namespace kf::top {

class FacilityList {
 public:
  FacilityList();
  FacilityList(const FacilityList&) = delete;
  FacilityList& operator=(const FacilityList&) = delete;
  ~FacilityList();
  // Loads the libraries and opens the facility: empty, or a message.
  std::string open();
  // Every container the facility reports: "" or a message.
  std::string sample(Sample& out);

 private:
  void* kiln_ = nullptr;
  void* ward_ = nullptr;
  void* handle_ = nullptr;
  struct Calls;
  std::unique_ptr<Calls> calls_;
};

}  // namespace kf::top

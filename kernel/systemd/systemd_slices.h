// SPDX-License-Identifier: MIT
// User slices as PID 1 holds them, over its bus: which are loaded (one
// listing per handle, renewed on request), their four properties read back
// (a slice that is not loaded is loaded for it, with its files as systemd
// parses them), their load state, and runtime property pushes that leave no
// file behind.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "../backend.h"
#include "systemd_bus.h"
#include "systemd_units.h"

namespace kf::sd {

class Slices {
 public:
  Slices(Bus& bus, const std::string& root) : bus_(bus), root_(root) {}

  // Checks that PID 1 is one this back end can drive (its version, the
  // unified hierarchy) and gives its unit directories: 0 or a code of
  // errors.h.
  int check(std::vector<std::string>& unitPath);

  // Whether slice uid is loaded, and then its load state ("loaded",
  // "masked", ...), from the listing.
  int loaded(uint32_t uid, bool& yes, std::string* state = nullptr);
  // Lists the loaded user slices again; newly gets those not loaded at the
  // last listing (every one when there was none).
  int relist(std::vector<uint32_t>* newly = nullptr);
  std::vector<uint32_t> loadedUids() const;

  // The four properties of slice uid as systemd holds them.
  int read(uint32_t uid, Props& out);
  // Its load state and, unless "loaded", systemd's message of why.
  int loadState(uint32_t uid, std::string& state, std::string& why);
  // Whether systemd knows the unit now (GetUnit), with no load.
  int known(uint32_t uid, bool& yes);
  // The kernel's counters of a loaded slice's group.
  void usage(uint32_t uid, Usage& usage);
  // Gives a loaded slice the directives of wanted that are set, at runtime.
  int push(uint32_t uid, const Wanted& wanted);
  // Makes PID 1 see drop-in directories made since it last looked at its
  // unit directories, where a login's slice would not see them otherwise.
  void rescan();

 private:
  int list(std::unordered_map<uint32_t, std::string>& out);

  Bus& bus_;
  const std::string& root_;
  static constexpr int kLoadsSlicesFromFiles = 252;
  int major_ = 0;
  bool listedOnce_ = false;
  std::unordered_map<uint32_t, std::string> loaded_;  // uid: load state
};

}  // namespace kf::sd

// SPDX-License-Identifier: MIT
// Whose processes the daemon places: the uid range of /etc/wardctl/placer,
// each end of it overridden by an option, checked to hold users only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "placer.h"

namespace kf::placer {

inline constexpr const char* kSettingsFile = "/etc/wardctl/placer";

// A uid an option or the file may name: 1 to 4294967294.
bool parseUid(std::string_view text, uint32_t& out);

// The ends the command line set.
struct Overrides {
  bool hasFirst = false;
  bool hasLast = false;
  Range range;
};

// range becomes what the settings file says on top of base (a line it
// leaves out keeps base's value; no file is base itself), with the
// overrides applied. When the file cannot be read, is not root's alone, has
// a wrong line or takes in system accounts, range is base with the
// overrides, false is returned and error names the file and the fault. The
// file is not read when both ends are overridden.
bool resolveRange(const Overrides& overrides, const Range& base, Range& range, std::string& error);

// True when range holds users only: first at or above UID_MIN of
// /etc/login.defs (1000 without one), first not above last, and nobody's uid
// outside it. Else error says why.
bool checkRange(const Range& range, std::string& error);

}  // namespace kf::placer

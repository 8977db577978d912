// SPDX-License-Identifier: MIT
// The systemd back end's pure part: how a container's limits become a drop-in
// file of a user slice and systemd's properties, which directives a unit file
// sets, and logind's session ids as numbers. Nothing here touches the system;
// the back end's other units do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../backend.h"

namespace kf::sd {

inline constexpr uint64_t kInfinity = UINT64_MAX;  // systemd's "infinity" on the bus

// The oldest systemd with every property and call this back end uses
// (MemorySwapMax=, TasksMaxScale=/MemoryMaxScale=, AttachProcessesToUnit).
inline constexpr int kOldestSystemd = 238;

// One limit as systemd's properties hold it: an absolute value (kInfinity for
// none), or for a percentage a scale of UINT32_MAX (MemoryMaxScale,
// TasksMaxScale) of what systemd measures it against.
struct Value {
  uint64_t absolute = kInfinity;
  std::optional<uint32_t> scale;
  bool operator==(const Value&) const = default;
};

// The four properties of a slice the facility sets, in bus terms:
// CPUQuotaPerSecUSec, MemoryMax, MemorySwapMax, TasksMax.
struct Props {
  Value cpu;  // microseconds of CPU per second; never a scale
  Value pmem;
  Value swap;
  Value nproc;
  bool operator==(const Props&) const = default;
};

// The tool's limits as systemd takes them. 0 is infinity everywhere (on the
// bus MemorySwapMax=0 would be "no swap at all"). A memory limit under one
// page is raised to one page, which the kernel otherwise rounds down to 0
// and so kills every process of the slice. A cpu quota above what systemd's
// files accept (CPUQuota= takes at most 21474836%) and a process limit above
// the kernel's task maximum (4194304) are no limit on any host, and become
// infinity.
Props toProps(const Limits& limits);
// The limits a slice holding props has. When recorded (the tool's values
// that the facility's own drop-in names) maps to exactly props, those are
// reported, so that the rounding above reads back as what was set; anything
// else reads as what systemd holds, a 0 of systemd's (no swap) as 1 byte,
// never as unlimited.
Limits fromProps(const Props& props, const std::optional<Limits>& recorded);

// The facility's drop-in of a user slice, as written into a file named
// kOwnDropIn (a container's) or kTemplateDropIn (container 0's). Format: a
// comment line "# wardctl container N: cpu=C pmem=P swap=S nproc=T" with the
// tool's own values (read back by recordedLimits), then a [Slice] section
// setting all four directives, "infinity" or empty for none.
std::string dropInText(uint32_t id, const Limits& limits);
// The tool's values in the comment line of a drop-in of ours.
std::optional<Limits> recordedLimits(std::string_view text);

// File names. Drop-ins of all directories apply in the order of their file
// names: Debian's user-.slice.d/10-defaults.conf first, then container 0's
// (40-), then systemctl set-property's 50-NAME.conf, then a container's own
// (60-), so that a container's limits win over container 0's and over an
// earlier set-property, and container 0's over the distribution's.
inline constexpr const char* kTemplateDropIn = "40-wardctl.conf";
inline constexpr const char* kRootDropIn = "45-wardctl-root.conf";
inline constexpr const char* kOwnDropIn = "60-wardctl.conf";
// The files systemd writes for SetUnitProperties, one per property set
// (a scale has a name of its own).
inline constexpr const char* kSetPropertyFiles[7] = {
    "50-CPUQuota.conf",       "50-MemoryMax.conf",      "50-MemoryMaxScale.conf",
    "50-MemorySwapMax.conf",  "50-MemorySwapMaxScale.conf", "50-TasksMax.conf",
    "50-TasksMaxScale.conf"};

// "user-N.slice", and N back from exactly such a name.
std::string sliceName(uint32_t uid);
bool parseSliceName(std::string_view name, uint32_t& uid);

// The four directives, in the order of Props, and a set of them as bits
// (bit i: kDirectives[i]).
inline constexpr const char* kDirectives[4] = {"CPUQuota", "MemoryMax", "MemorySwapMax",
                                               "TasksMax"};
inline constexpr unsigned kAllDirectives = 15;
Value& part(Props& props, int i);
const Value& part(const Props& props, int i);

// The directives among the four that a unit file assigns in a [Slice]
// section, told by their names alone: a value is never read, so no syntax
// of systemd's that this code does not know can make a directive look
// unset. Read as systemd joins continued lines and line by line besides; a
// name either reading finds counts.
unsigned directivesSet(std::string_view text);

// Per directive, a value to hold, or none.
using Wanted = std::array<std::optional<Value>, 4>;
// The values a drop-in of the facility's own sets (dropInText,
// rootDropInText, or a root file of an older version that restated other
// files' text): per directive its last assignment in the [Slice] section,
// none where the file sets none or sets one in a form this code does not
// read. An empty assignment is infinity.
Wanted ownValues(std::string_view text);
// Root's drop-in: props restated as systemd takes them back ("infinity",
// CPUQuota's empty assignment, a quota in hundredths of a percent).
std::string rootDropInText(const Props& props);

// The session number the facility reports for logind's session id: a
// decimal id is itself; "cN" (a session without an audit session id) is
// 2^31 + N; any other id 3 * 2^30 + a hash of it (30 bits). Stable for as
// long as logind keeps the id.
uint32_t sessionNumber(std::string_view id);

// The major version of systemd's Version property ("252.22-1~deb12u1"): -1
// when it does not start with one.
int majorVersion(std::string_view version);

// Where a process runs, seen from user uid's container user-U.slice, from
// its /proc/PID/cgroup text (the unified hierarchy's one line "0::PATH"; group
// is PATH):
// - inside when PATH is the slice or below it (logins, user@U.service, the
//   facility's scope wardctl-U.scope);
// - elsewhere when PATH is below a group systemd delegated to another manager
//   (a unit with Delegate=yes: a container manager's, machine.slice's
//   machines, a delegated tree), which delegated(prefix) tells of each of
//   PATH's prefixes ("/system.slice", "/system.slice/x.service", ...), from
//   the top down; a user's slice is never such a tree: its units (logins,
//   the user's own manager) are the user's and systemd's;
// - outside everywhere else: the root, system.slice's services and scopes
//   that are not delegated, another user's slice.
// EIO when text has no line "0::PATH".
int spotInSlices(std::string_view text, uint32_t uid,
                 const std::function<bool(std::string_view prefix)>& delegated, Spot& spot,
                 std::string& group);

}  // namespace kf::sd

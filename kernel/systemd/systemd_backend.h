// SPDX-License-Identifier: MIT
// The kernel facility where systemd runs the host: containers are systemd's
// own user slices, driven over D-Bus (sd-bus), and systemd places sessions,
// keeps the limits across reboots and applies them.
//
// Container N (N >= 1) is user-N.slice: its wanted limits are the drop-in
// ETC/user-N.slice.d/60-wardctl.conf, ETC being /etc/systemd/system (where
// systemd reads them whenever the slice loads, after every boot too).
// Container 0 is the template ETC/user-.slice.d/40-wardctl.conf, a drop-in of
// every user slice, so every user without a container of their own follows
// it, also one who never logged in, with nothing copied per user; root's
// slice (uid 0) is kept out of it by ETC/user-0.slice.d/45-wardctl-root.conf,
// which restates what systemd held for it before container 0 was first set.
//
// What a running slice is given. A loaded slice gets, through
// SetUnitProperties (runtime; the files that call leaves in
// /run/systemd/system.control go again at once), each directive whose value
// its files now decide and systemd does not hold yet: the value of a file of
// ours that decides it, or, where a file every user slice reads decides it,
// the value systemd parses for a user slice with no files of its own (one
// that is not loaded, loaded for the question). A directive decided by
// another file of the slice's own is left as systemd holds it. Of files not
// ours only directive names are read (systemd_dropins.h).
//
// Reading back: a loaded slice's properties; a slice that is not loaded is
// loaded to be asked, unless files of ours decide all four directives and
// it has no unit file, when those are the values.
//
// A slice that is not loaded reads its files when it loads. Where logind
// starts a login's slice as a transient unit (older systemd), PID 1 sees
// only the drop-in directories it knew of when it last looked at ETC; the
// handle makes it look again once, when it closes (no reload). Slices
// loaded meanwhile get their values then.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "../backend.h"
#include "placement.h"
#include "systemd_bus.h"
#include "systemd_dropins.h"
#include "systemd_sessions.h"
#include "systemd_slices.h"
#include "systemd_units.h"

namespace kf {

class SystemdBackend final : public Backend {
 public:
  SystemdBackend() = default;
  SystemdBackend(const SystemdBackend&) = delete;
  SystemdBackend& operator=(const SystemdBackend&) = delete;
  // Gives the slices loaded meanwhile what their changed files say.
  ~SystemdBackend() override;
  int open(const Where& where);

  int setLimits(uint32_t id, const Limits& limits) override;
  int getLimits(uint32_t id, Limits& limits, Usage& usage) override;
  int ownIds(std::vector<uint32_t>& ids) override;
  int remove(uint32_t id) override;
  int sessions(int64_t id, std::vector<Session>& out) override;
  // Placement is its own unit (placement.h): a scope of user-U.slice per
  // uid and unit the process came from; uid 0 is never placed.
  int place(uint32_t uid, pid_t pid) override;
  int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group, std::string* text) override;
  int unplace(pid_t pid, const std::string& origin) override;
  int pendingFd() override;
  int drain(bool readable) override;

 private:
  // 0 when slice uid can hold limits (its logins run in it), else a
  // refusal that names it and why.
  int usable(uint32_t uid);
  // Gives slice uid, when loaded, what its files now decide.
  int refresh(uint32_t uid);
  sd::Wanted wanted(uint32_t uid);
  // The value systemd parses for directive i of a user slice with no files
  // of its own, or none when that cannot be asked.
  std::optional<sd::Value> templateValue(size_t i);
  int refreshFollowers();
  int setTemplate(const std::optional<Limits>& limits);
  int rootExemption(bool hadTemplate, std::string& text);
  void undo(int err, const std::function<void()>& steps);
  void usageOf(uint32_t uid, Usage& usage);

  std::string root_;
  sd::Bus manager_;
  sd::DropIns dropIns_;
  sd::Slices slices_{manager_, root_};
  sd::Sessions sessions_{root_};
  std::unordered_set<uint32_t> changed_;  // slices whose own file of ours changed
  bool templateChanged_ = false;
  // What a user slice without files of its own holds, asked once per change
  // of the template; the uids of the slices loaded for it.
  std::optional<std::optional<sd::Props>> template_;
  std::vector<uint32_t> probes_;
  std::unique_ptr<sd::Placement> placement_;  // made by open(), on manager_
};

}  // namespace kf

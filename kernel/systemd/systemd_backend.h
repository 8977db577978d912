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
// which restates what the other drop-ins give it.
//
// A loaded slice gets the values its drop-ins now resolve to through
// SetUnitProperties (runtime), and the files that call leaves in
// /run/systemd/system.control go again at once. A slice that is not loaded
// reads its files when it loads, from the drop-in directories PID 1 knew of
// when it last looked at ETC: a directory made since is seen after PID 1
// looks again, which the handle asks for once when it closes (no reload).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../backend.h"
#include "placement.h"
#include "systemd_bus.h"
#include "systemd_units.h"
#include "../tree.h"

namespace kf {

class SystemdBackend final : public Backend {
 public:
  SystemdBackend() = default;
  SystemdBackend(const SystemdBackend&) = delete;
  SystemdBackend& operator=(const SystemdBackend&) = delete;
  // Makes PID 1 see the drop-in directories this handle made.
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
  int locate(uint32_t uid, pid_t pid, Spot& spot, std::string& group) override;
  int unplace(pid_t pid, const std::string& origin) override;
  int pendingFd() override;
  int drain() override;

 private:
  enum class Own { kKeep, kSkip };  // whether resolving counts our drop-ins

  int controlDir(Fd& out, bool create);
  int sliceDir(int control, uint32_t uid, Fd& out, bool create);
  // The drop-in name of slice uid's directory (kOwnDropIn, kRootDropIn) or
  // of the template (uid < 0), read into text: 0, ENOENT or an errno.
  int readOwn(int64_t uid, const char* name, std::string& text);
  int writeOwn(int64_t uid, const char* name, const std::optional<std::string>& text);
  bool hasOwn(uint32_t uid);

  std::vector<sd::UnitFile> unitFiles(uint32_t uid, Own own);
  int loaded(uint32_t uid, std::string& path, bool& yes);
  int pushProps(uint32_t uid, const sd::Props& props);
  // Gives slice uid, when loaded, what its files now say.
  int refresh(uint32_t uid);
  int readProps(const std::string& path, uint32_t uid, sd::Props& out);
  int loadedUserSlices(std::vector<uint32_t>& uids);
  int refreshFollowers();
  int setTemplate(const std::optional<Limits>& limits);
  void undo(int err, const std::function<void()>& steps);
  int rootExemption(std::optional<std::string>& text);
  void usageOf(uint32_t uid, Usage& usage);
  int loginBus();

  std::string root_;
  std::string etc_;  // ROOT/etc/systemd/system
  sd::Bus manager_;
  sd::Bus login_;
  std::unique_ptr<sd::Placement> placement_;  // made by open(), on manager_
  std::vector<std::string> unitPath_;
  std::vector<int64_t> newDirs_;  // uids of drop-in directories made; -1 the template's
};

}  // namespace kf

// SPDX-License-Identifier: MIT
// The commands that change limits: store a container's settings and apply
// them to the facility (set, set-user, apply, apply-user, apply-many), and
// re-apply every stored container (apply-all, and after a change of the
// default container). Both print nothing on success, and note what they
// change in the run's audit trail.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/error.h"
#include "limits/audit.h"
#include "limits/open_settings.h"
#include "limits/options.h"
#include "settings/db_entry.h"
#include "settings/paths.h"

struct libward;

// Stores and applies the settings of container `id` (never -1). For the
// default container 0 it also gives the new defaults to every facility
// container without a stored entry. Takes the lock exclusively (nowait from
// flags); opens the facility first and releases it last. What it stored is
// durable before it reports its outcome, as with applyAllCtl.
[[nodiscard]] Result<void> setCtl(const StatePaths& paths, int64_t id, const limitOpts& opts,
                                  const cliFlags& flags, AuditTrail& trail);

// Re-applies every stored container merged with the default entry. With `all`
// it first applies container 0 and removes the facility containers that have
// no stored entry.
[[nodiscard]] Result<void> applyAllCtl(const StatePaths& paths, const cliFlags& flags, bool all,
                                       AuditTrail& trail);

// The work of setCtl and applyAllCtl on a session that is already open.
// applyAllInSession reads the default entry anew, so it carries a change of
// container 0 made earlier in the same session.
[[nodiscard]] Result<void> setInSession(ChangeSession& session, int64_t id, const limitOpts& opts,
                                        AuditTrail& trail);
[[nodiscard]] Result<void> applyAllInSession(ChangeSession& session, bool all, AuditTrail& trail);

// apply-many: every id of one run is what apply of that id does (setCtl, then
// for container 0 applyAllCtl), with one facility handle, one exclusive lock
// and one open database for the whole run, opened at the first id.
class ApplyManyRun {
 public:
  ApplyManyRun(const StatePaths& paths, const limitOpts& opts, const cliFlags& flags,
               AuditTrail& trail)
      : paths_(paths), opts_(opts), nowait_(flags.nowait), trail_(trail) {}

  // The whole run on ids read beforehand (the lock is not held while a slow
  // producer writes them), then `rest`: the outcome of reading the ids after
  // them. SIGTERM, SIGINT and SIGHUP are held back meanwhile (HeldSignals):
  // one that comes ends the run after the current id, once what was applied
  // is stored durably, and then takes effect.
  [[nodiscard]] Result<void> applyAll(std::span<const int64_t> ids, Result<void> rest);
  [[nodiscard]] Result<void> apply(int64_t id);
  // Makes what the run did durable and gives the outcome to report (see
  // finishChange); without any id there is nothing to finish.
  [[nodiscard]] Result<void> finish(Result<void> outcome);

 private:
  StatePaths paths_;
  limitOpts opts_;
  bool nowait_;
  AuditTrail& trail_;
  std::optional<ChangeSession> session_;
};

// Applies every stored entry but the default container's, merged with the
// default entry, in id order; stops at the first refusal. The entries are
// decoded as they are applied, after a walk that checks them all: a value
// that cannot be read fails the call before anything is applied.
[[nodiscard]] Result<void> applyStoredEntries(libward* handle, SettingsDb& db,
                                              const dbEntry& defaults, AuditTrail& trail);

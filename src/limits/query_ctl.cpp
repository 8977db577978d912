// SPDX-License-Identifier: MIT
#include "limits/query_ctl.h"

#include <cinttypes>
#include <optional>

#include "facility/facility.h"
#include "facility/kiln.h"
#include "limits/rules.h"
#include "limits/user_names.h"
#include "output/listing.h"

namespace {

// A failed query's message with the id the command asked for, as typed (-1:
// every container).
std::unexpected<Error> forId(const Error& failed, int64_t id) {
  return fail(format("%s for id %" PRId64, failed.message.c_str(), id));
}

// The facility reads container id 4294967295 as "every container" (and every
// session): a query for that one container, which set accepts like any
// other, keeps only its own records.
constexpr int64_t kReadAsAll = UINT32_MAX;
constexpr int64_t kNoSuchContainer = 2;  // ENOENT, as the facility gives it

}  // namespace

Result<void> getLimits(Sink& out, int64_t id, bool byName, const cliFlags& flags) {
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto containers = KilnGetLimits(facility->handle(), static_cast<uint32_t>(id));
  if (containers && id == kReadAsAll) {
    std::erase_if(*containers,
                  [](const WardUserStat& stat) { return stat.WardUid != kReadAsAll; });
    if (containers->empty()) {
      containers = fail(format("get limits error %s", KilnGetErrnoDescr(kNoSuchContainer).c_str()));
    }
  }
  if (!containers) {
    return forId(containers.error(), id);
  }
  std::optional<UserNames> names;
  if (byName) {
    names.emplace(containers->size());
  }
  Listing(out, limitsHeader(), flags.mode).print([&](Listing& rows) {
    for (const WardUserStat& stat : *containers) {
      std::optional<std::string_view> name;
      if (byName) {
        name = names->nameOrId(stat.WardUid);
      }
      rows.printLimits(name, stat.WardUid, limitsOf(stat));
    }
  });
  return {};
}

Result<void> getSessions(Sink& out, const cliFlags& flags, int64_t id) {
  auto facility = Facility::open();
  if (!facility) {
    return passOn(facility);
  }
  auto sessions = KilnGetSessions(facility->handle(), id);
  if (sessions && id == kReadAsAll) {
    std::erase_if(*sessions, [](const WardSessionInfo& s) { return s.WssUid != kReadAsAll; });
  }
  if (!sessions) {
    return forId(sessions.error(), id);
  }
  Listing(out, "ID\tSID\tSFLAGS\tSNPROC\tPID", flags.mode).print([&](Listing& rows) {
    for (const WardSessionInfo& session : *sessions) {
      rows.printObjectSession(session);
    }
  });
  return {};
}

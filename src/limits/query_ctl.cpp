#include "limits/query_ctl.h"

#include <cinttypes>
#include <optional>

#include "facility/facility.h"
#include "facility/kiln.h"
#include "limits/user_names.h"
#include "output/envelope.h"
#include "output/rows.h"

Result<void> getLimits(Sink& out, int64_t id, bool byName, const cliFlags& flags) {
  auto facility = Facility::open();
  if (!facility) {
    return std::unexpected(facility.error());
  }
  auto [code, containers] = KilnGetLimits(facility->handle(), static_cast<uint32_t>(id));
  if (code != 0) {
    return fail(format("get limits error %s for id %" PRId64, KilnGetErrnoDescr(code).c_str(), id));
  }
  std::optional<UserNames> names;
  if (byName) {
    names.emplace(containers.size());
  }
  const auto print = [&](std::optional<ResponseObject>& envelope) {
    for (const WardUserStat& stat : containers) {
      if (!byName) {
        printObjectLimitUsageShort(out, stat, flags.json, true, envelope, flags.human);
        continue;
      }
      const NamedWardUserStat named{std::string(names->nameOrId(stat.WardUid)), stat};
      printObjectLimitUsageNameShort(out, named, flags.json, true, envelope, flags.human);
    }
  };
  printListing(out, "ID\tCPU\tPMEM\tSMEM\tNPROC", flags.json, flags.human, print);
  return {};
}

Result<void> getSessions(Sink& out, const cliFlags& flags, int64_t id) {
  auto facility = Facility::open();
  if (!facility) {
    return std::unexpected(facility.error());
  }
  auto [code, sessions] = KilnGetSessions(facility->handle(), id);
  if (code != 0) {
    return fail(
        format("get sessions error %s for id %" PRId64, KilnGetErrnoDescr(code).c_str(), id));
  }
  printListing(out, "ID\tSID\tSFLAGS\tSNPROC\tPID", flags.json, flags.human,
               [&](std::optional<ResponseObject>& envelope) {
                 for (const WardSessionInfo& session : sessions) {
                   printObjectSession(out, session, flags.json, true, envelope, flags.human);
                 }
               });
  return {};
}

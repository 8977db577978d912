#include "limits/query_ctl.h"

#include <cinttypes>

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
  auto envelope = createHeader(out, "", "ID\tCPU\tPMEM\tSMEM\tNPROC", flags.json, flags.human);
  if (!byName) {
    for (const WardUserStat& stat : containers) {
      printObjectLimitUsageShort(out, stat, flags.json, true, envelope, flags.human);
    }
  } else {
    UserNames names(containers.size());
    for (const WardUserStat& stat : containers) {
      printObjectLimitUsageNameShort(out, NamedWardUserStat{names.nameOrId(stat.WardUid), stat},
                                     flags.json, true, envelope, flags.human);
    }
  }
  createFooter(out, flags.json, envelope, flags.human);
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
  auto envelope = createHeader(out, "", "ID\tSID\tSFLAGS\tSNPROC\tPID", flags.json, flags.human);
  for (const WardSessionInfo& session : sessions) {
    printObjectSession(out, session, flags.json, true, envelope, flags.human);
  }
  createFooter(out, flags.json, envelope, flags.human);
  return {};
}

#include "limits/list_ctl.h"

#include <optional>
#include <string_view>

#include "limits/open_settings.h"
#include "limits/user_names.h"
#include "output/listing.h"

namespace {

constexpr const char* kHeader = "ID\tCPU\tPMEM\tSMEM\tNPROC";

}  // namespace

Result<void> listCtl(Sink& out, const StatePaths& paths, bool byName, const cliFlags& flags) {
  auto settings = openSettings(paths, LockKind::Shared, flags.nowait);
  if (!settings) {
    return std::unexpected(settings.error());
  }
  const dbEntry& defaults = settings->defaults;
  auto entries = larderDBIterate(settings->db);
  if (!entries) {
    return std::unexpected(entries.error());
  }
  if (entries->empty() || entries->front().Id != 0) {
    // A reader does not store the default container's entry; it lists the
    // one in force, as a writer would have stored it.
    entries->insert(entries->begin(), defaults);
  }

  std::optional<UserNames> names;
  if (byName) {
    names.emplace(entries->size());
  }
  Listing(out, kHeader, flags.json, flags.human).print([&](Listing& rows) {
    for (const dbEntry& stored : *entries) {
      const dbEntry e = withDefaults(stored, defaults);
      const LimitValues limits = limitValues(e);
      if (!byName) {
        rows.printObject(e.Id, limits);
        continue;
      }
      rows.printObjectName(e.Id == 0 ? "default" : names->nameOrId(e.Id), e.Id, limits);
    }
  });
  return {};
}

#include "limits/list_ctl.h"

#include <optional>
#include <string_view>

#include "limits/user_names.h"
#include "output/envelope.h"
#include "output/rows.h"
#include "limits/open_settings.h"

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
  printListing(out, kHeader, flags.json, flags.human, [&](std::optional<ResponseObject>& envelope) {
    for (const dbEntry& stored : *entries) {
      const dbEntry e = withDefaults(stored, defaults);
      if (!byName) {
        printObject(out, e.Id, e.Cpu, e.Pmem, e.Smem, e.Nproc, flags.json, true, envelope,
                    flags.human);
        continue;
      }
      const std::string_view name = e.Id == 0 ? "default" : names->nameOrId(e.Id);
      printObjectName(out, name, e.Id, e.Cpu, e.Pmem, e.Smem, e.Nproc, flags.json, true, envelope,
                      flags.human);
    }
  });
  return {};
}

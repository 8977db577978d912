// SPDX-License-Identifier: MIT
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
    return passOn(settings);
  }
  const dbEntry& defaults = settings->defaults;
  // Every value is decoded once to check it before the first byte is
  // printed, then again for each pass over the rows: the entries are never
  // held, and the database cannot change under the shared lock, so the
  // passes that print meet no error.
  auto stored = ContDBCheckAll(settings->db);
  if (!stored) {
    return passOn(stored);
  }

  std::optional<UserNames> names;
  if (byName) {
    names.emplace(*stored + 1);
  }
  Listing(out, kHeader, flags.json, flags.human).print([&](Listing& rows) {
    auto print = [&](const dbEntry& stored) {
      const dbEntry e = withDefaults(stored, defaults);
      const LimitValues limits = limitValues(e);
      if (!byName) {
        rows.printObject(e.Id, limits);
        return;
      }
      rows.printObjectName(e.Id == 0 ? "default" : names->nameOrId(e.Id), e.Id, limits);
    };
    // A reader does not store the default container's entry; it lists the
    // one in force, as a writer would have stored it, first.
    bool first = true;
    (void)ContDBForEach(settings->db, [&](const dbEntry& stored) {
      if (first && stored.Id != 0) {
        print(defaults);
      }
      first = false;
      print(stored);
      return true;
    });
    if (first) {
      print(defaults);
    }
  });
  return {};
}

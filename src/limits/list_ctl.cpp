// SPDX-License-Identifier: MIT
#include "limits/list_ctl.h"

#include <optional>
#include <string_view>

#include "limits/open_settings.h"
#include "limits/user_names.h"
#include "output/listing.h"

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
  Listing(out, limitsHeader(), flags.mode).print([&](Listing& rows) {
    auto print = [&](const dbEntry& stored) {
      const dbEntry e = withDefaults(stored, defaults);
      std::optional<std::string_view> name;
      if (byName) {
        name = e.Id == 0 ? "default" : names->nameOrId(e.Id);
      }
      rows.printLimits(name, e.Id, limitValues(e));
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

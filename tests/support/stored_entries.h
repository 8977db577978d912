// SPDX-License-Identifier: MIT
// Every entry of a settings database as one list, for tests and benchmarks
// that keep or compare them all; the commands walk with ContDBForEach.
#pragma once

#include <vector>

#include "settings/settings_db.h"

// Every stored entry in ascending id order; a value that cannot be read fails
// the whole call with its message.
inline Result<std::vector<dbEntry>> allEntries(SettingsDb& db) {
  std::vector<dbEntry> entries;
  auto walked = ContDBForEach(db, [&entries](const dbEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  if (!walked) {
    return std::unexpected(walked.error());
  }
  return entries;
}

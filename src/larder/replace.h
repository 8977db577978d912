// Atomic replacement of a database's whole content: the new values are
// appended to the data file and a complete new index is renamed over the old
// one. Until the rename every reader sees exactly the old content, after it
// exactly the new, also after a crash at any moment.
#pragma once

#include <span>
#include <string>

#include "common/error.h"
#include "larder/db.h"

namespace larder {

struct KeyValue {
  std::string key;
  std::string value;
};

// Makes items (distinct keys, in the order their records are written) the
// whole content of the database at path. Creates the data file with
// config.FilePerm when missing. The path must not be open in this process.
[[nodiscard]] Result<void> Replace(const std::string& path, std::span<const KeyValue> items,
                                   const OpenConfig& config);

// Test seam: called with the number of each step Replace has finished (1 data
// appended, 2 data synced, 3 new index written, 4 new index synced, 5 renamed,
// 6 directory synced), so a test can stop the process at each of them.
void setReplaceStepHookForTesting(void (*hook)(int step));

}  // namespace larder

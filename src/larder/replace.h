// Atomic replacement of a database's whole content: the new values are
// appended to the data file and a complete new index is renamed over the old
// one. Until the rename every reader sees exactly the old content, after it
// exactly the new, also after a crash at any moment. When the new values fit
// in the dead bytes before them, they are then moved to the start of the data
// file the same way, so that repeated replacements do not grow it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "larder/db.h"

namespace larder {

// The new content: distinct keys with their values, in the order their
// records are to be written. Keys and values are kept back to back, so that
// 100,000 entries take three allocations.
class Contents {
 public:
  void reserve(size_t items, size_t keyBytes, size_t valueBytes);
  void add(std::string_view key, std::string_view value);

 public:
  struct Item {
    uint32_t keySize;
    uint32_t valueSize;
  };
  // A view of the content, in record order.
  struct Layout {
    std::string_view keys;
    std::string_view values;
    const std::vector<Item>& items;
  };

 private:
  friend Result<void> rewrite(const std::string&, const Contents&, mode_t);
  std::string keys_;
  std::string values_;
  std::vector<Item> items_;
};

// Makes contents the whole content of the database at path. Creates the data
// file with config.FilePerm when missing. The path must not be open in this
// process. A failure before the switch leaves the database as it was, the data
// file cut back to its old length and no temporary file behind.
[[nodiscard]] Result<void> replace(const std::string& path, const Contents& contents,
                                   const OpenConfig& config);

// replace for a path whose Db is open in this process: its compaction, which
// closes its files right after.
[[nodiscard]] Result<void> rewrite(const std::string& path, const Contents& contents,
                                   mode_t perm);

// Test seam: called with the number of each step replace has finished (1 data
// appended, 2 data synced, 3 new index written, 4 new index synced, 5 renamed,
// 6 directory synced; when the values move to the start of the data file:
// 7 copied, 8 synced, 9 to 12 as 3 to 6 for the second index, 13 data file
// cut), so a test can stop the process at each of them.
void setReplaceStepHookForTesting(void (*hook)(int step));

}  // namespace larder

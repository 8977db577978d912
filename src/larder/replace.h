// SPDX-License-Identifier: MIT
// Atomic replacement of a database's whole content: the new values are
// appended to the data file and a complete new index is renamed over the old
// one. Until the rename every reader sees exactly the old content, after it
// exactly the new, also after a crash at any moment. When the new values fit
// in the dead bytes before them, they are then moved to the start of the data
// file the same way, so that repeated replacements do not grow it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "larder/db.h"

namespace larder {

// The new content, handed over one key at a time: contents(add) calls
// add(key, value) for distinct keys in the order their records are to be
// written. The values go to the data file in large blocks as they come, so
// that replacing 100,000 values holds only their keys and lengths; a failure
// of add or of contents ends the replacement.
using ContentSink = std::function<Result<void>(std::string_view key, std::string_view value)>;
using ContentSource = std::function<Result<void>(const ContentSink& add)>;

// Makes contents the whole content of the database at path, on files.
// Creates the data file with config.FilePerm when missing. The path must not
// be open there. A failure before the switch leaves the database as it was,
// the data file cut back to its old length and no temporary file behind.
[[nodiscard]] Result<void> replace(const FileSystem& files, const std::string& path,
                                   const ContentSource& contents, const OpenConfig& config);

// replace for a path whose Db is open on files: the Db's compaction, which
// closes its files right after.
[[nodiscard]] Result<void> replaceForCompaction(const FileSystem& files, const std::string& path,
                                                const ContentSource& contents, mode_t perm);

}  // namespace larder

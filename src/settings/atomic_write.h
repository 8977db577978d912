// Writing a whole file so that a failure leaves the old one as it was: the
// bytes go to a new file beside the target, which is synced and renamed over
// it. Used for the export file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"

// Takes the file's bytes one block after another.
using BlockWriter = std::function<Result<void>(std::string_view block)>;

// Makes the blocks that produce(write) hands to write the content of path. A
// regular file, a missing one or a link that someone else could have planted
// (in a directory writable by group or others, or owned by another user) is
// replaced by the rename; the link is never written through. A link that only
// this user or root could have made is followed. A target that is not a
// regular file (a pipe, a terminal, /dev/stdout) is opened and written as it
// stands. A new file gets mode 0666 less the umask; a replaced one keeps its
// mode and, where allowed, its owner. No temporary file outlives a failure.
// checkFirst, when given, runs before a target written as it stands is opened
// (and emptied): what goes there cannot be taken back, so a producer that can
// fail part-way checks first, and its failure leaves such a target untouched.
// A replaced file needs no check: a failure leaves the old one as it was.
[[nodiscard]] Result<void> writeFileAtomically(
    const std::string& path, const std::function<Result<void>(const BlockWriter&)>& produce,
    const std::function<Result<void>()>& checkFirst = {});

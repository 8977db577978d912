// SPDX-License-Identifier: MIT
// Writing a whole file so that a failure leaves the old one as it was: the
// bytes go to a new file beside the target, which is synced and renamed over
// it. Used for the export file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "larder/file.h"

// Takes the file's bytes one block after another.
using BlockWriter = std::function<Result<void>(std::string_view block)>;
using BlockProducer = std::function<Result<void>(const BlockWriter&)>;

// Where a whole file goes, found (and, for a target written as it stands,
// opened) before the caller takes a lock: opening a FIFO waits for its reader,
// and nobody should wait on the lock meanwhile.
//
// A regular file, a missing one or a link that someone else could have
// planted (in a directory writable by group or others, or owned by another
// user) is replaced by the rename; the link is never written through. A link
// that only this user or root could have made is followed, also when it
// dangles: the new file is made where it points. An already open descriptor
// named as /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N is written
// in place, from where it stands. Any other target that is not a regular file
// (a pipe, a terminal) is opened for writing only and written as it stands.
// A new file belongs to the user, with mode 0666 less the umask; a replaced
// regular file of the user's own keeps its mode, owner and group.
class OutputTarget {
 public:
  // Refuses a target in refusedDir (when given), however it is named: a
  // relative name, a link or an open descriptor that leads there.
  [[nodiscard]] static Result<OutputTarget> open(const std::string& path,
                                                 const std::string& refusedDir = {});

  // Makes the blocks that produce(write) hands to write the content of the
  // target. No temporary file outlives a failure. checkFirst, when given, runs
  // before anything goes to a target written as it stands: what goes there
  // cannot be taken back, so a producer that can fail part-way checks first,
  // and its failure leaves such a target untouched. A replaced file needs no
  // check: a failure leaves the old one as it was. Once only.
  [[nodiscard]] Result<void> write(const BlockProducer& produce,
                                   const std::function<Result<void>()>& checkFirst = {});

 private:
  OutputTarget(std::string path, larder::File direct)
      : path_(std::move(path)), direct_(std::move(direct)) {}
  std::string path_;     // the file replaced, or the target written as it stands
  larder::File direct_;  // open when written as it stands
};

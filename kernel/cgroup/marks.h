// SPDX-License-Identifier: MIT
// The marks and the lock. A container of its own is told apart from a
// follower of container 0 by a mark, the empty file RUN/BASE/N (RUN is /run):
// /run is emptied at boot together with the groups, so groups and marks
// vanish together and `wardctl apply-all` makes both again. Changes of
// groups and marks are made under an exclusive flock of RUN/BASE/lock, so
// that a login placing its session and a change of container 0 never miss
// each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../tree.h"

namespace kf {

class Marks {
 public:
  // run: the directory that holds RUN/BASE.
  void init(std::string run, std::string base);
  // Opens RUN/BASE, making it first when asked. It must be a directory of
  // ours that nobody else may write: a mark decides whose limits a group
  // gets.
  int open(bool create);
  // Takes the exclusive lock until lock goes (RUN/BASE made first).
  int lock(Fd& lock);
  // The same lock through the lock file kept open, for a caller that takes
  // it for each process it places; unlockKept() lets it go. Never taken
  // together with lock(): the two are files of their own, and the second
  // would wait for the first.
  int lockKept();
  void unlockKept();
  bool marked(uint32_t id) const;
  int mark(uint32_t id, bool own);
  // The marked ids, ascending; none when RUN/BASE was never made.
  int ids(std::vector<uint32_t>& out);

 private:
  std::string run_;
  std::string base_;
  Fd dir_;  // RUN/BASE
  Fd kept_;  // RUN/BASE/lock, for lockKept()
};

}  // namespace kf

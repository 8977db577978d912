// SPDX-License-Identifier: MIT
// The live view's terminal: keys one at a time without echo, its size, and
// a screen drawn whole. On a terminal that moves its cursor (anything but
// TERM=dumb or no TERM) the view draws on the alternate screen, which the
// terminal restores when the view ends; on a dumb one each refresh is a
// page of plain lines, one after the other. Whatever ends the view (q, an
// error, SIGTERM, SIGHUP) leaves the terminal's settings as they were.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "screen.h"

namespace kf::top {

class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // Takes standard input and output, which must be a terminal. Empty or a
  // message.
  std::string open();
  Screen size() const;
  // Waits up to ms milliseconds for a key: 1 and key set, 0 on none, -1
  // when a signal asks the view to end or the input is gone.
  int key(int ms, char& key);
  // True once after the terminal changed its size.
  bool resized();
  void draw(const std::vector<std::string>& lines);

 private:
  void restore();

  bool open_ = false;
  bool dumb_ = false;
  bool drawn_ = false;
  termios saved_{};
};

}  // namespace kf::top

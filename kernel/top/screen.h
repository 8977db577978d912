// SPDX-License-Identifier: MIT
// The live view's state, its keys and the text of one screen. Pure: the
// terminal (terminal.h) shows what this makes and hands it the keys.
//
// Keys: q quit (also ^C); c or P sort by CPU, m or M by memory against its
// limit, f by faults in the last interval, n by user name, < and > the
// column left or right of the one sorted by, r reverse; u or / filter by
// user (a part of the name or uid; Enter applies, an empty text clears,
// Escape cancels); l only the users at or near a limit; d or s the refresh
// interval in seconds; space refreshes now; h or ? shows the keys.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "rows.h"

namespace kf::top {

struct LiveState {
  Key sort = Key::kCpu;
  bool reverse = false;
  std::string filter;
  bool onlyNear = false;
  double interval = 1;
  enum class Prompt { kNone, kFilter, kInterval } prompt = Prompt::kNone;
  std::string input;  // what is typed at the prompt
  bool help = false;
  bool quit = false;
  std::string message;  // shown on the last line until the next key
};

// Applies one byte the keyboard sent. True when it asks for a new sample
// now (space, a new interval); every other change is shown from the rows
// already read.
bool press(LiveState& state, char key);

// The rows a state shows, in its order, from every row of the last refresh:
// pointers into rows, which ten thousand rows are not copied for.
std::vector<const Row*> shown(const std::vector<Row>& rows, const LiveState& state);

struct Screen {
  int width = 80;
  int height = 24;
};

// The lines of one screen, each at most screen.width columns, at most
// screen.height of them: a title, the state, the column header, the rows
// that fit, and a last line for the prompt, the keys or a message. The
// header is lines[2]. total is the number of containers before filtering,
// near the number at or near a limit.
std::vector<std::string> screenLines(std::span<const Row* const> rows, const LiveState& state,
                                     const Screen& screen, const char* backend, size_t total,
                                     size_t near);

}  // namespace kf::top

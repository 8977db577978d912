// SPDX-License-Identifier: MIT
#include "screen.h"

#include <algorithm>
#include <cstdlib>

#include "format.h"
#include "../text.h"

namespace kf::top {

namespace {

struct Column {
  const char* title;
  int width;  // 0: the user name, which takes what the others leave; -1: the uid
  Key key;
  std::string (*text)(const Row&);
};

std::string limitText(const Row& row, int64_t Limits::*field, bool bytes) {
  if (!row.limits) {
    return "-";
  }
  const int64_t value = (*row.limits).*field;
  return value == 0 ? "none" : bytes ? humanBytes(value) : decimal(value);
}

std::string bytesText(const Count& value) { return value ? humanBytes(*value) : "-"; }

std::string percent(double value) { return value < 9.95 ? fixed(value, 1) : fixed(value, 0); }

constexpr Column kColumns[] = {
    {"UID", -1, Key::kUid, [](const Row& r) { return decimal(r.uid); }},
    {"USER", 0, Key::kUser, [](const Row& r) { return printable(r.user); }},
    {"CPU%", 6, Key::kCpu, [](const Row& r) { return r.cpuPercent ? fixed(*r.cpuPercent, 1) : "-"; }},
    {"CLIM", 4, Key::kCpu,
     [](const Row& r) {
       const std::string text = limitText(r, &Limits::cpu, false);
       return text == "none" || text == "-" ? text : text + "%";
     }},
    {"MEM", 5, Key::kMemory, [](const Row& r) { return bytesText(r.counters.memory); }},
    {"MEM%", 4, Key::kMemory,
     [](const Row& r) { return r.memoryRatio() ? percent(*r.memoryRatio() * 100) : std::string(); }},
    {"SWAP", 5, Key::kSwap, [](const Row& r) { return bytesText(r.counters.swap); }},
    {"TASKS", 5, Key::kTasks, [](const Row& r) { return countText(r.counters.tasks); }},
    {"TLIM", 5, Key::kTasks, [](const Row& r) { return limitText(r, &Limits::nproc, false); }},
    {"HITS", 5, Key::kHits, [](const Row& r) { return countText(r.counters.memHits); }},
    {"OOM", 4, Key::kKills, [](const Row& r) { return countText(r.counters.oomKills); }},
    {"THR%", 4, Key::kThrottled,
     [](const Row& r) {
       return r.newPeriods > 0 ? percent(100.0 * static_cast<double>(r.newThrottled) /
                                         static_cast<double>(r.newPeriods))
                               : std::string(r.counters.throttled ? "0" : "-");
     }},
    {"FORK", 4, Key::kRefused, [](const Row& r) { return countText(r.counters.forksRefused); }},
};

// The order < and > walk: the keys of the columns, left to right, then
// the faults.
constexpr Key kWalk[] = {Key::kUid,   Key::kUser, Key::kCpu,  Key::kMemory,    Key::kSwap,
                         Key::kTasks, Key::kHits, Key::kKills, Key::kThrottled, Key::kRefused,
                         Key::kFaults};

// Columns on the screen: a UTF-8 sequence is one.
size_t columns(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// text cut to width columns ('+' marks a cut) and padded to it.
std::string fitted(std::string_view text, size_t width, bool right) {
  std::string out(text);
  if (columns(out) > width) {
    size_t keep = 0;
    for (size_t seen = 0; keep < out.size() && seen + 1 < width; ++seen) {
      ++keep;
      while (keep < out.size() && (static_cast<unsigned char>(out[keep]) & 0xc0) == 0x80) {
        ++keep;
      }
    }
    out = width == 0 ? std::string() : out.substr(0, keep) + "+";
  }
  const std::string pad(width - std::min(width, columns(out)), ' ');
  return right ? pad + out : out + pad;
}

// The widths of the uid and user name columns of a screen.
struct Widths {
  size_t uid = 5;
  size_t user = 8;
  size_t of(const Column& column) const {
    return column.width == 0 ? user : column.width < 0 ? uid : static_cast<size_t>(column.width);
  }
};

std::string rowLine(const Row& row, const Widths& widths) {
  std::string line;
  for (const Column& column : kColumns) {
    if (!line.empty()) {
      line += ' ';
    }
    line += fitted(column.text(row), widths.of(column), column.width != 0);
  }
  return line;
}

const char* kHelp = "q quit  c/m/f sort cpu/mem/faults  < > column  r reverse  u filter  l near  d delay";

}  // namespace

bool press(LiveState& state, char key) {
  state.message.clear();
  if (state.prompt != LiveState::Prompt::kNone) {
    if (key == '\r' || key == '\n') {
      if (state.prompt == LiveState::Prompt::kFilter) {
        state.filter = state.input;
      } else {
        char* end = nullptr;
        const double seconds = std::strtod(state.input.c_str(), &end);
        if (state.input.empty() || *end != '\0' || !(seconds >= 0.1 && seconds <= 3600)) {
          state.message = "the interval is 0.1 to 3600 seconds";
        } else {
          state.interval = seconds;
        }
      }
      const bool again = state.prompt == LiveState::Prompt::kInterval && state.message.empty();
      state.prompt = LiveState::Prompt::kNone;
      return again;
    }
    if (key == 27) {  // Escape
      state.prompt = LiveState::Prompt::kNone;
    } else if (key == 127 || key == 8) {
      while (!state.input.empty() &&
             (static_cast<unsigned char>(state.input.back()) & 0xc0) == 0x80) {
        state.input.pop_back();
      }
      if (!state.input.empty()) {
        state.input.pop_back();
      }
    } else if (static_cast<unsigned char>(key) >= 0x20 && state.input.size() < 64) {
      state.input += key;
    }
    return false;
  }
  auto walk = [&](int step) {
    const auto at = std::find(std::begin(kWalk), std::end(kWalk), state.sort) - std::begin(kWalk);
    const auto count = static_cast<long>(std::size(kWalk));
    state.sort = kWalk[(at + step + count) % count];
  };
  state.help = false;
  switch (key) {
    case 'q':
    case 3:  // ^C
      state.quit = true;
      break;
    case 'c': case 'P': state.sort = Key::kCpu; break;
    case 'm': case 'M': state.sort = Key::kMemory; break;
    case 'f': state.sort = Key::kFaults; break;
    case 'n': state.sort = Key::kUser; break;
    case '<': walk(-1); break;
    case '>': walk(1); break;
    case 'r': state.reverse = !state.reverse; break;
    case 'l': state.onlyNear = !state.onlyNear; break;
    case 'u':
    case '/':
      state.prompt = LiveState::Prompt::kFilter;
      state.input = state.filter;
      break;
    case 'd':
    case 's':
      state.prompt = LiveState::Prompt::kInterval;
      state.input.clear();
      break;
    case ' ': return true;
    case 'h':
    case '?': state.help = true; break;
    default: break;
  }
  return false;
}

std::vector<const Row*> shown(const std::vector<Row>& rows, const LiveState& state) {
  std::vector<const Row*> out;
  for (const Row& row : rows) {
    if (matches(row, state.filter, state.onlyNear)) {
      out.push_back(&row);
    }
  }
  std::sort(out.begin(), out.end(),
            [&](const Row* a, const Row* b) { return sortsBefore(*a, *b, state.sort); });
  if (state.reverse) {
    std::reverse(out.begin(), out.end());
  }
  return out;
}

std::vector<std::string> screenLines(std::span<const Row* const> rows, const LiveState& state,
                                     const Screen& screen, const char* backend, size_t total,
                                     size_t near) {
  const size_t width = static_cast<size_t>(std::max(screen.width, 20));
  const size_t height = static_cast<size_t>(std::max(screen.height, 5));
  // A uid is never cut: its column is as wide as the longest shown.
  Widths widths;
  for (size_t i = 0; i < rows.size() && i + 4 < height; ++i) {
    widths.uid = std::max(widths.uid, decimal(rows[i]->uid).size());
  }
  size_t fixedWidth = 0;
  for (const Column& column : kColumns) {
    fixedWidth += (column.width == 0 ? 0 : widths.of(column)) + 1;
  }
  widths.user = width > fixedWidth + 8 ? width - fixedWidth : 8;
  std::vector<std::string> lines;
  lines.push_back("wardctl-top  " + std::string(backend) + "  " + std::to_string(total) +
                  " containers, " + std::to_string(near) + " at or near a limit  every " +
                  fixed(state.interval, state.interval < 10 ? 1 : 0) + " s");
  lines.push_back("sort " + std::string(keyName(state.sort)) + (state.reverse ? " (reversed)" : "") +
                  "  filter " + (state.filter.empty() ? "none" : "\"" + printable(state.filter) + "\"") +
                  (state.onlyNear ? "  only near a limit" : "") + "  h keys");
  std::string header;
  for (const Column& column : kColumns) {
    if (!header.empty()) {
      header += ' ';
    }
    // The sorted column's title is marked.
    std::string title = column.title;
    if (column.key == state.sort && title != "CLIM" && title != "MEM%" && title != "TLIM") {
      title = (state.reverse ? "^" : "v") + title;
    }
    header += fitted(title, widths.of(column), column.width != 0);
  }
  lines.push_back(header);
  for (const Row* row : rows) {
    if (lines.size() + 1 >= height) {
      break;
    }
    lines.push_back(rowLine(*row, widths));
  }
  while (lines.size() + 1 < height) {
    lines.emplace_back();
  }
  if (state.prompt == LiveState::Prompt::kFilter) {
    lines.push_back("user: " + printable(state.input));
  } else if (state.prompt == LiveState::Prompt::kInterval) {
    lines.push_back("seconds: " + printable(state.input));
  } else if (!state.message.empty()) {
    lines.push_back(state.message);
  } else if (state.help) {
    lines.push_back(kHelp);
  } else {
    lines.emplace_back();
  }
  for (std::string& line : lines) {
    line = fitted(line, width, false);
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
  }
  return lines;
}

}  // namespace kf::top

// SPDX-License-Identifier: MIT
#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kf::top {

namespace {

volatile sig_atomic_t gEnd = 0;
volatile sig_atomic_t gResized = 0;

void onEnd(int) { gEnd = 1; }
void onResize(int) { gResized = 1; }

void writeAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<size_t>(wrote);
  }
}

// Alternate screen on, cursor hidden; and back.
constexpr const char* kEnter = "\x1b[?1049h\x1b[?25l";
constexpr const char* kLeave = "\x1b[?25h\x1b[?1049l";

}  // namespace

std::string Terminal::open() {
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    return "the live view needs a terminal; use -b for batch output";
  }
  if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
    return std::string("cannot read the terminal's settings: ") + std::strerror(errno);
  }
  const char* term = std::getenv("TERM");
  dumb_ = term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0 ||
          std::strcmp(term, "unknown") == 0;
  struct sigaction action {};
  action.sa_handler = onEnd;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    ::sigaction(signal, &action, nullptr);
  }
  action.sa_handler = onResize;
  ::sigaction(SIGWINCH, &action, nullptr);
  // Keys arrive one by one and are not echoed; ^C is a key (it ends the
  // view like q), so that nothing else can stop it with the terminal raw.
  termios raw = saved_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    return std::string("cannot set the terminal's settings: ") + std::strerror(errno);
  }
  open_ = true;
  if (!dumb_) {
    writeAll(kEnter);
  }
  return {};
}

Terminal::~Terminal() { restore(); }

void Terminal::restore() {
  if (!open_) {
    return;
  }
  open_ = false;
  if (!dumb_) {
    writeAll(kLeave);
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
}

Screen Terminal::size() const {
  winsize ws{};
  Screen screen;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    screen.width = ws.ws_col;
    screen.height = ws.ws_row;
  }
  return screen;
}

int Terminal::key(int ms, char& key) {
  if (gEnd != 0) {
    return -1;
  }
  pollfd in{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&in, 1, ms);
  if (gEnd != 0) {
    return -1;
  }
  if (ready <= 0) {
    return 0;  // timeout, or a signal such as SIGWINCH
  }
  const ssize_t got = ::read(STDIN_FILENO, &key, 1);
  if (got == 1) {
    return 1;
  }
  return got < 0 && errno == EINTR ? 0 : -1;
}

bool Terminal::resized() {
  const bool was = gResized != 0;
  gResized = 0;
  return was;
}

void Terminal::draw(const std::vector<std::string>& lines) {
  std::string text;
  if (dumb_) {
    // No cursor to move: each page goes out as lines, begun on a line of
    // its own.
    text = drawn_ ? "\r\n" : "";
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      text += i + 1 < lines.size() ? "\r\n" : "";
    }
  } else {
    text = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
      // The column header in reverse video; every line cleared to its end.
      text += i == 2 ? "\x1b[7m" + lines[i] + "\x1b[m" : lines[i];
      text += "\x1b[K";
      if (i + 1 < lines.size()) {
        text += "\r\n";
      }
    }
    text += "\x1b[J";
  }
  drawn_ = true;
  writeAll(text);
}

}  // namespace kf::top

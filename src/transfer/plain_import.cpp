// SPDX-License-Identifier: MIT
#include "transfer/plain_import.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "transfer/entry_builder.h"

namespace {

// 18 digits always fit 63 bits; longer numbers are the full reader's.
constexpr int kMostDigits = 18;

// Reads the plain layout from a window on the text that moves on as the text
// is read. Each step (the opening bracket, then one entry with what comes
// before it) is tried on what the window holds; a step that runs into the
// end of the window before the text has ended is tried again once the window
// holds more.
class PlainReader {
 public:
  using More = std::function<std::optional<size_t>(char*, size_t)>;

  // Text that comes through more, held `window` bytes at a time.
  PlainReader(const More& more, size_t window) : more_(more), window_(window) {
    buffer_.resize(window);
    p_ = end_ = buffer_.data();
  }

  std::optional<std::vector<dbEntry>> read(size_t expectedEntries) {
    std::vector<dbEntry> entries;
    entries.reserve(expectedEntries);
    if (!attempt([&] {
          blanks();
          return take('[');
        })) {
      return std::nullopt;
    }
    bool first = true;
    while (true) {
      bool closed = false;
      const bool read = attempt([&] {
        blanks();
        if (take(']')) {
          closed = true;
          return true;
        }
        if (!first) {
          if (!take(',')) {
            return false;
          }
          blanks();
        }
        return readEntry();
      });
      if (!read) {
        return std::nullopt;
      }
      if (closed) {
        return entries;
      }
      entries.push_back(builder_.entry());
      first = false;
    }
  }

 private:
  // Runs step on the window; when it ran into the end of the window before
  // the end of the text, reads on and runs it again from where it began.
  template <class Step>
  bool attempt(const Step& step) {
    while (true) {
      const char* mark = p_;
      hitEnd_ = false;
      const bool done = step();
      if (!hitEnd_ || ended_) {
        return done;
      }
      p_ = mark;
      if (!readOn()) {
        return false;
      }
    }
  }

  // Keeps what is left of the window, from p_, and adds what more gives.
  // False when the window is full already or the text cannot be read on.
  bool readOn() {
    const auto kept = static_cast<size_t>(end_ - p_);
    if (kept >= window_) {
      return false;
    }
    std::copy(p_, end_, buffer_.data());
    const std::optional<size_t> got = more_(buffer_.data() + kept, window_ - kept);
    if (!got) {
      return false;
    }
    ended_ = *got == 0;
    p_ = buffer_.data();
    end_ = buffer_.data() + kept + *got;
    return true;
  }

  bool readEntry() {
    if (!take('{')) {
      return false;
    }
    builder_.start();
    while (true) {
      blanks();
      std::string_view key;
      if (!readKey(key)) {
        return false;
      }
      blanks();
      if (!take(':')) {
        return false;
      }
      blanks();
      bool negative = false;
      uint64_t magnitude = 0;
      if (!readInteger(negative, magnitude)) {
        return false;
      }
      if (builder_.key(key) >= 0 && !builder_.integer(negative, magnitude)) {
        return false;
      }
      blanks();
      if (take('}')) {
        return builder_.finish();
      }
      if (!take(',')) {
        return false;
      }
    }
  }

  bool readKey(std::string_view& key) {
    if (!take('"')) {
      return false;
    }
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x7F || c == '\\') {
        return false;  // escapes, controls and other scripts: the full reader's
      }
      ++p_;
    }
    if (atEnd()) {
      return false;
    }
    key = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool readInteger(bool& negative, uint64_t& magnitude) {
    negative = take('-');
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      magnitude = magnitude * 10 + static_cast<uint64_t>(*p_ - '0');
      ++p_;
    }
    const auto digits = p_ - start;
    if (atEnd() || digits == 0 || digits > kMostDigits || (digits > 1 && *start == '0') ||
        (negative && magnitude == 0)) {
      return false;
    }
    return *p_ != '.' && *p_ != 'e' && *p_ != 'E';
  }

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) {
      ++p_;
    }
    (void)atEnd();
  }

  bool take(char c) {
    if (!atEnd() && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Whether the window ends here; noted, since a step that looked past the
  // window's end may read differently once more of the text is in it.
  bool atEnd() {
    if (p_ < end_) {
      return false;
    }
    hitEnd_ = true;
    return true;
  }

  const More& more_;
  size_t window_ = 0;
  std::vector<char> buffer_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;   // nothing more to come after end_
  bool hitEnd_ = false;  // the current step looked at end_
  EntryBuilder builder_;  // the entry being read
};

}  // namespace

size_t expectedImportEntries(uint64_t fileBytes) {
  constexpr uint64_t kBytesPerEntry = 64;
  constexpr uint64_t kMostExpected = uint64_t{1} << 22;
  return static_cast<size_t>(std::min(fileBytes / kBytesPerEntry, kMostExpected));
}

std::optional<std::vector<dbEntry>> readPlainImport(
    const std::function<std::optional<size_t>(char*, size_t)>& more, size_t window,
    size_t expectedEntries) {
  return PlainReader(more, window).read(expectedEntries);
}

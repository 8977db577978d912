/*
 * Reads an import text held in memory in one forward pass, accepting only the plain shape: an
 * array of flat objects whose values are integers. Anything else gives an empty optional instead
 * of an error message, which leaves the text to the full reader. One pointer moves through the
 * text, and a step that does not find what it expects ends the pass and discards the entries read
 * so far. Keys are matched to fields by fieldOf, without regard to case.
 */
#include "settings/plain_import.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// Bytes between calls of passed().
constexpr size_t kPassedStep = size_t{1} << 19;
// 18 digits always fit 63 bits; longer numbers are the full reader's.
constexpr int kMostDigits = 18;

// Holds pointers into the text and a reference to the callback, so both must outlive the reader.
class PlainReader {
 public:
  PlainReader(std::string_view text, const std::function<void(size_t)>& passed)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), passed_(passed) {}

  std::optional<std::vector<dbEntry>> read() {
    std::vector<dbEntry> entries;
    // About a hundred bytes per exported entry: room for all of them at once,
    // so that the list is not copied as it grows.
    entries.reserve(static_cast<size_t>(end_ - p_) / 64);
    blanks();
    if (!take('[')) {
      return std::nullopt;
    }
    blanks();
    // An empty array is accepted only here; after a comma another entry must follow, so "[{...},]"
    // is refused.
    if (take(']')) {
      return entries;
    }
    while (true) {
      dbEntry entry;
      if (!readEntry(entry)) {
        return std::nullopt;
      }
      entries.push_back(entry);
      blanks();
      if (take(']')) {
        return entries;
      }
      if (!take(',')) {
        return std::nullopt;
      }
      blanks();
      // Checked only after the comma between entries, so a report comes at the first such point at
      // least 524288 bytes past the last one, and the end of the text is not reported.
      if (passed_ && static_cast<size_t>(p_ - begin_) >= reported_ + kPassedStep) {
        reported_ = static_cast<size_t>(p_ - begin_);
        passed_(reported_);
      }
    }
  }

 private:
  // An entry needs an Id, and "{}" already fails at readKey. A limit that is absent stays 0, and a
  // repeated key overwrites the earlier value.
  bool readEntry(dbEntry& entry) {
    if (!take('{')) {
      return false;
    }
    bool sawId = false;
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
      const int field = fieldOf(key);
      // A key that matches no field is dropped, though its value had to be an integer to get this
      // far.
      if (field >= 0 && !store(entry, field, negative, magnitude)) {
        return false;
      }
      sawId = sawId || field == 0;
      blanks();
      if (take('}')) {
        return sawId;
      }
      if (!take(',')) {
        return false;
      }
    }
  }

  // The bounds the full reader puts on each field; a value outside them is
  // its to report.
  static bool store(dbEntry& entry, int field, bool negative, uint64_t magnitude) {
    if (field == 0) {
      if (negative || magnitude > UINT32_MAX) {
        return false;
      }
      entry.Id = static_cast<uint32_t>(magnitude);
      return true;
    }
    const LimitField& limit = kLimitFields[static_cast<size_t>(field) - 1];
    // The only negative limit let through is -1. For Cpu, 2147483647 passes and 2147483648 does
    // not.
    if (negative ? magnitude > 1 : magnitude > static_cast<uint64_t>(limit.highest)) {
      return false;
    }
    entry.*limit.member = negative ? -static_cast<int64_t>(magnitude)
                                   : static_cast<int64_t>(magnitude);
    return true;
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
    if (p_ == end_) {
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
    // A very long number may have wrapped magnitude by now, but the digit count rejects it. "-",
    // "-0" and "007" are refused too.
    if (digits == 0 || digits > kMostDigits || (digits > 1 && *start == '0') ||
        (negative && magnitude == 0)) {
      return false;
    }
    // Keeps "1.5" or "1e3" from being taken as 1.
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) {
      ++p_;
    }
  }

  // Moves on only when the character matches, so a caller can try ']' and then ',' at the same
  // place.
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const std::function<void(size_t)>& passed_;
  size_t reported_ = 0;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

int fieldOf(std::string_view key) {
  std::string folded;
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // C5 BF is the UTF-8 form of U+017F, the long s, which folds to a plain s. readKey lets no
    // such byte through, so PlainReader never reaches this branch.
    if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      folded += 's';
      ++i;
    } else {
      folded += lower(static_cast<char>(c));
    }
  }
  for (size_t f = 0; f < kEntryFieldNames.size(); ++f) {
    const std::string_view name = kEntryFieldNames[f];
    // Compares the folded length, not the key's: a long s takes two bytes in the key but one here.
    if (folded.size() == name.size() &&
        std::equal(name.begin(), name.end(), folded.begin(),
                   [](char a, char b) { return lower(a) == b; })) {
      return static_cast<int>(f);
    }
  }
  return -1;
}

std::optional<std::vector<dbEntry>> readPlainImport(std::string_view text,
                                                    const std::function<void(size_t)>& passed) {
  return PlainReader(text, passed).read();
}

// SPDX-License-Identifier: MIT
#include "cli/limit_options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/number.h"
#include "cli/usage.h"

namespace {

constexpr std::string_view kUnlimited = "unlimited";
constexpr std::string_view kNotGiven = "-1";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The white space of the value syntax: tab, line feed, form feed, carriage
// return and space (not vertical tab).
bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A small reader of a value's text: each step consumes what it accepts.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) {
      ++pos_;
    }
  }
  // The run of digits here (empty when there is none).
  std::string_view digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // Consumes c, in either case for a letter, when it stands here.
  bool take(char c) {
    if (pos_ < text_.size() && lower(text_[pos_]) == lower(c)) {
      ++pos_;
      return true;
    }
    return false;
  }
  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  [[nodiscard]] bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// A number error is the number's own message followed by the command's usage.
Error numberError(const Command& command, const Error& number) {
  return Error{usageText(command, number.message)};
}

// A value the facility cannot hold is refused rather than stored as given and
// applied as another number: "cpu value \"V\" out of range".
std::unexpected<Error> outOfRange(std::string_view option, std::string_view value) {
  return fail(std::string(option) + " value \"" + std::string(value) + "\" out of range");
}

// No limit is below -1 (not given) or above what the facility holds (cpu
// and nproc are 32 signed bits there).
Result<int64_t> inFacilityRange(const LimitKind& kind, std::string_view value, int64_t number) {
  if (number < -1 || number > kind.highest) {
    return outOfRange(kind.option, value);
  }
  return number;
}

// Blanks, digits, blanks, an optional "%", blanks, and nothing else: "50",
// "50%" and " 50 % " name 50; "0.5", "-20" or "x50" name nothing.
Result<int64_t> readPercent(const Command& command, const LimitKind& kind,
                            std::string_view value) {
  if (value == kUnlimited) {
    return 0;
  }
  if (value == kNotGiven) {
    return -1;
  }
  Scan scan(value);
  scan.skipBlanks();
  const std::string_view digits = scan.digits();
  scan.skipBlanks();
  scan.take('%');
  scan.skipBlanks();
  if (digits.empty() || !scan.atEnd()) {
    return fail("incorrect cpu format");
  }
  auto number = parseInt64(digits);
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  return inFacilityRange(kind, value, *number);
}

// The whole value is one decimal integer, -1 (not given) or above.
Result<int64_t> readCount(const Command& command, const LimitKind& kind,
                          std::string_view value) {
  if (value == kUnlimited) {
    return 0;
  }
  auto number = parseInt64(value);
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  return inFacilityRange(kind, value, *number);
}

// The unit of a memory size, in either case: K, M or G (powers of 1024),
// optionally followed by "B" or "iB"; none is 1 (bytes). 0 when the text
// here is no unit.
int64_t takeUnit(Scan& scan) {
  int64_t unit = 1;
  switch (lower(scan.peek())) {
    case 'k': unit = int64_t{1} << 10; break;
    case 'm': unit = int64_t{1} << 20; break;
    case 'g': unit = int64_t{1} << 30; break;
    default: return 1;
  }
  scan.take(scan.peek());
  if (!scan.take('B') && scan.take('i') && !scan.take('B')) {
    return 0;
  }
  return unit;
}

// A memory size: digits first, optional blanks, an optional unit (takeUnit),
// optional blanks, and nothing else: "512M", "2g", "1 K", "1KB", "512MiB".
Result<int64_t> readBytes(const Command& command, const LimitKind&, std::string_view value) {
  if (value == kUnlimited) {
    return 0;
  }
  if (value == kNotGiven) {
    return -1;
  }
  Scan scan(value);
  const std::string_view digits = scan.digits();
  scan.skipBlanks();
  const int64_t unit = takeUnit(scan);
  scan.skipBlanks();
  if (digits.empty() || unit == 0 || !scan.atEnd()) {
    return fail("incorrect mem format");
  }
  auto number = parseInt64(digits);
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  // A size beyond the 64-bit range would wrap into another limit, 0
  // (unlimited) or a negative one.
  int64_t bytes = 0;
  if (__builtin_mul_overflow(*number, unit, &bytes)) {
    return outOfRange("memory", value);
  }
  return bytes;
}

// The value of one limit option as its unit reads it.
Result<int64_t> readLimit(const Command& command, const LimitKind& kind, std::string_view value) {
  switch (kind.unit) {
    case LimitUnit::Percent: return readPercent(command, kind, value);
    case LimitUnit::Count: return readCount(command, kind, value);
    case LimitUnit::Bytes: return readBytes(command, kind, value);
  }
  return fail("unknown unit");  // unreachable: every unit is a case
}

// The limit options in the order of their names, as the usage text lists
// them, then --unlimited and --force-save: fixed when the program is built.
constexpr auto kLimitOptions = [] {
  std::array<ArgSpec, kLimitCount + 2> specs{};
  std::array<const LimitKind*, kLimitCount> byName{};
  for (size_t i = 0; i < kLimitCount; ++i) {
    byName[i] = &kLimitKinds[i];
  }
  std::ranges::sort(byName, {}, &LimitKind::option);
  for (size_t i = 0; i < kLimitCount; ++i) {
    specs[i] = {byName[i]->option, 0, ArgKind::String, false, byName[i]->help, kNotGiven};
  }
  specs[kLimitCount] = {"unlimited", 0, ArgKind::Flag, false, "set all limits to unlimited",
                        "false"};
  specs[kLimitCount + 1] = {"force-save", 0, ArgKind::Flag, false,
                            "save all parameters even if they match with defaults settings",
                            "false"};
  return specs;
}();

}  // namespace

void setOpts(Command& command) { command.add(kLimitOptions); }

Result<limitOpts> parseOpts(const Command& command) {
  limitOpts opts;
  for (const Argument& arg : command.args()) {
    const std::string_view name = arg.longName;
    if (name == "unlimited") {
      opts.unlimited = arg.flag;
      continue;
    }
    if (name == "force-save") {
      opts.forceSave = arg.flag;
      continue;
    }
    const size_t limit = limitIndex(name);
    if (limit == kLimitCount) {
      continue;
    }
    auto value = readLimit(command, kLimitKinds[limit], arg.text);
    if (!value) {
      return passOn(value);
    }
    opts.values[limit] = *value;
  }
  if (opts.unlimited) {
    if (opts.values != noLimitValues()) {
      return fail("use \"--unlimited\" without other options");
    }
    opts.values.fill(0);
  }
  return opts;
}

#include "cli/limit_options.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/number.h"
#include "cli/usage.h"

void setOpts(Command& command) {
  command.addString("cpu", false, "limit CPU usage in percentage; 100% is one core", "-1");
  command.addString("nproc", false, "limit number of processes", "-1");
  command.addString("pmem", false, "limit physical memory usage for applications inside WARD",
                    "-1");
  command.addString("smem", false, "limit swap (virtual memory) for applications inside WARD",
                    "-1");
  command.addFlag("unlimited", 0, "set all limits to unlimited", "false");
  command.addFlag("force-save", 0, "save all parameters even if they match with defaults settings",
                  "false");
}

namespace {

constexpr std::string_view kUnlimited = "unlimited";
constexpr std::string_view kNotGiven = "-1";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The white space of the value syntax: tab, line feed, form feed, carriage
// return and space (not vertical tab).
bool isBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

size_t digitRunEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  return end;
}

// A number error is the number's own message followed by the command's usage.
Error numberError(const Command& command, const Error& number) {
  return Error{usageText(command, number.message)};
}

// A value the facility cannot hold is refused rather than stored as given and
// applied as another number: "cpu value \"V\" out of range".
std::unexpected<Error> outOfRange(std::string_view option, std::string_view value) {
  return fail(std::string(option) + " value \"" + std::string(value) + "\" out of range");
}

// The facility holds cpu and nproc in 32 signed bits.
Result<int64_t> facilityInt32(std::string_view option, std::string_view value, int64_t number) {
  if (number < INT32_MIN || number > INT32_MAX) {
    return outOfRange(option, value);
  }
  return number;
}

// The first run of digits anywhere in the value, whatever surrounds it
// (a minus sign included): "50 %", "x50y" and "-20" all name a number.
Result<int64_t> readCpu(const Command& command, std::string_view value) {
  if (value == kUnlimited) {
    return 0;
  }
  if (value == kNotGiven) {
    return -1;
  }
  const size_t start = value.find_first_of("0123456789");
  if (start == std::string_view::npos) {
    return fail("incorrect cpu format");
  }
  auto number = parseInt64(value.substr(start, digitRunEnd(value, start) - start));
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  return facilityInt32("cpu", value, *number);
}

// The whole value is one decimal integer, taken as it is (negative ones too).
Result<int64_t> readNproc(const Command& command, std::string_view value) {
  if (value == kUnlimited) {
    return 0;
  }
  auto number = parseInt64(value);
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  return facilityInt32("nproc", value, *number);
}

// A memory size: digits, optional blanks, then an optional unit letter K, M
// or G (powers of 1024, either case); anything after that is ignored. pmem
// must begin with the digits; smem skips whatever stands before them.
Result<int64_t> readMemory(const Command& command, std::string_view value, bool anywhere) {
  if (value == kUnlimited) {
    return 0;
  }
  if (value == kNotGiven) {
    return -1;
  }
  const size_t start = anywhere ? value.find_first_of("0123456789") : 0;
  if (start == std::string_view::npos || start >= value.size() || !isDigit(value[start])) {
    return fail("incorrect mem format");
  }
  const size_t end = digitRunEnd(value, start);
  auto number = parseInt64(value.substr(start, end - start));
  if (!number) {
    return std::unexpected(numberError(command, number.error()));
  }
  size_t unitAt = end;
  while (unitAt < value.size() && isBlank(value[unitAt])) {
    ++unitAt;
  }
  int64_t unit = 1;
  if (unitAt < value.size()) {
    switch (value[unitAt]) {
      case 'K': case 'k': unit = int64_t{1} << 10; break;
      case 'M': case 'm': unit = int64_t{1} << 20; break;
      case 'G': case 'g': unit = int64_t{1} << 30; break;
      default: break;
    }
  }
  // A size beyond the 64-bit range would wrap into another limit, 0
  // (unlimited) or a negative one.
  int64_t bytes = 0;
  if (__builtin_mul_overflow(*number, unit, &bytes)) {
    return outOfRange("memory", value);
  }
  return bytes;
}

}  // namespace

Result<limitOpts> parseOpts(const Command& command) {
  limitOpts opts;
  for (const Argument& arg : command.args()) {
    const std::string_view name = arg.longName;
    Result<int64_t> value;
    int64_t* field = nullptr;
    if (name == "cpu") {
      field = &opts.cpu;
      value = readCpu(command, arg.text);
    } else if (name == "nproc") {
      field = &opts.nproc;
      value = readNproc(command, arg.text);
    } else if (name == "pmem") {
      field = &opts.pmem;
      value = readMemory(command, arg.text, false);
    } else if (name == "smem") {
      field = &opts.smem;
      value = readMemory(command, arg.text, true);
    } else if (name == "unlimited") {
      opts.unlimited = arg.flag;
    } else if (name == "force-save") {
      opts.forceSave = arg.flag;
    }
    if (field == nullptr) {
      continue;
    }
    if (!value) {
      return std::unexpected(value.error());
    }
    *field = *value;
  }
  if (opts.unlimited) {
    if (opts.cpu != -1 || opts.nproc != -1 || opts.pmem != -1 || opts.smem != -1) {
      return fail("use \"--unlimited\" without other options");
    }
    opts.cpu = opts.nproc = opts.pmem = opts.smem = 0;
  }
  return opts;
}

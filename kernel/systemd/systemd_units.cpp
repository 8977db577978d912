// SPDX-License-Identifier: MIT
#include "systemd_units.h"

#include <algorithm>
#include <cerrno>

#include "../text.h"

namespace kf::sd {

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMaxCpuPercent = INT32_MAX / 100;  // CPUQuota= parses permyriads as an int
constexpr int64_t kMaxTasks = 4194304;                // the kernel's PID_MAX_LIMIT
constexpr uint64_t kUsecPerPercent = 10000;           // of a second, per second

Value absolute(int64_t value) { return Value{value == 0 ? kInfinity : uint64_t(value), {}}; }

// systemd's bus value back in the tool's terms: infinity is 0 (unlimited),
// a 0 of systemd's (no swap, no memory) the smallest limit there is.
int64_t limitOf(const Value& v, uint64_t unit = 1) {
  if (v.absolute == kInfinity) {
    return 0;
  }
  const uint64_t whole = (v.absolute + unit - 1) / unit;
  if (whole == 0) {
    return 1;
  }
  return whole > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(whole);
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool parseUnsigned(std::string_view text, uint64_t& out) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "N%", "N.M%", "N.MM%" as permyriads, or "N‱"; -1 when it is neither.
int64_t permyriad(std::string_view text) {
  uint64_t whole = 0;
  if (text.ends_with("\u2031")) {
    return parseUnsigned(text.substr(0, text.size() - 3), whole) && whole <= INT32_MAX
               ? int64_t(whole)
               : -1;
  }
  if (!text.ends_with('%')) {
    return -1;
  }
  text.remove_suffix(1);
  uint64_t hundredths = 0;
  if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
    const std::string_view frac = text.substr(dot + 1);
    if (frac.empty() || frac.size() > 2 || !parseUnsigned(frac, hundredths)) {
      return -1;
    }
    if (frac.size() == 1) {
      hundredths *= 10;
    }
    text = text.substr(0, dot);
  }
  if (!parseUnsigned(text, whole) || whole > uint64_t(kMaxCpuPercent)) {
    return -1;
  }
  return int64_t(whole * 100 + hundredths);
}

uint32_t scaleOf(int64_t permyriads) {
  return uint32_t(std::min<uint64_t>(UINT32_MAX, (uint64_t(permyriads) * UINT32_MAX + 5000) / 10000));
}

// A size as systemd's parser takes it: bytes with an optional 1024-based
// suffix, "infinity", a percentage (a scale), or empty (none).
std::optional<Value> parseSize(std::string_view text) {
  if (text.empty() || text == "infinity") {
    return Value{};
  }
  if (const int64_t p = permyriad(text); p >= 0) {
    return p > 10000 ? std::nullopt : std::optional(Value{0, scaleOf(p)});
  }
  static constexpr std::string_view kSuffixes = "KMGTPE";
  uint64_t factor = 1;
  if (const size_t at = kSuffixes.find(text.back()); at != std::string_view::npos) {
    factor = uint64_t{1} << (10 * (at + 1));
    text.remove_suffix(1);
  } else if (text.back() == 'B') {
    text.remove_suffix(1);
  }
  uint64_t n = 0;
  if (!parseUnsigned(text, n) || (factor > 1 && n > UINT64_MAX / factor)) {
    return std::nullopt;
  }
  return Value{n * factor, {}};
}

std::optional<Value> parseTasks(std::string_view text) {
  if (text.empty() || text == "infinity") {
    return Value{};
  }
  if (const int64_t p = permyriad(text); p >= 0) {
    return p > 10000 ? std::nullopt : std::optional(Value{0, scaleOf(p)});
  }
  uint64_t n = 0;
  return parseUnsigned(text, n) && n > 0 ? std::optional(Value{n, {}}) : std::nullopt;
}

std::optional<Value> parseCpu(std::string_view text) {
  if (text.empty()) {
    return Value{};
  }
  const int64_t p = permyriad(text);
  return p > 0 ? std::optional(Value{uint64_t(p) * 100, {}}) : std::nullopt;
}

}  // namespace

Props toProps(const Limits& l) {
  Props p;
  p.cpu = l.cpu > kMaxCpuPercent ? Value{} : absolute(l.cpu * int64_t(kUsecPerPercent));
  p.pmem = absolute(l.pmem > 0 && l.pmem < kPage ? kPage : l.pmem);
  p.swap = absolute(l.swap);
  p.nproc = l.nproc > kMaxTasks ? Value{} : absolute(l.nproc);
  return p;
}

Limits fromProps(const Props& props, const std::optional<Limits>& recorded) {
  if (recorded && toProps(*recorded) == props) {
    return *recorded;
  }
  return Limits{limitOf(props.cpu, kUsecPerPercent), limitOf(props.pmem), limitOf(props.swap),
                limitOf(props.nproc)};
}

std::string dropInText(uint32_t id, const Limits& l) {
  const Props p = toProps(l);
  auto size = [](const Value& v) {
    return v.absolute == kInfinity ? std::string("infinity") : std::to_string(v.absolute);
  };
  std::string text = "# wardctl container " + std::to_string(id) + ": cpu=" + decimal(l.cpu) +
                     " pmem=" + decimal(l.pmem) + " swap=" + decimal(l.swap) +
                     " nproc=" + decimal(l.nproc) + "\n[Slice]\n";
  text += "CPUQuota=";
  if (p.cpu.absolute != kInfinity) {
    text += std::to_string(p.cpu.absolute / kUsecPerPercent) + "%";
  }
  text += "\nMemoryMax=" + size(p.pmem) + "\nMemorySwapMax=" + size(p.swap) +
          "\nTasksMax=" + size(p.nproc) + "\n";
  return text;
}

std::optional<Limits> recordedLimits(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  if (!line.starts_with("# wardctl container ")) {
    return std::nullopt;
  }
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  Limits l;
  const std::pair<const char*, int64_t*> fields[] = {
      {"cpu=", &l.cpu}, {"pmem=", &l.pmem}, {"swap=", &l.swap}, {"nproc=", &l.nproc}};
  const auto parts = words(line.substr(colon + 2));
  if (parts.size() != 4) {
    return std::nullopt;
  }
  for (size_t i = 0; i < 4; ++i) {
    const std::string_view key = fields[i].first;
    if (!parts[i].starts_with(key) || !parseInt(parts[i].substr(key.size()), *fields[i].second) ||
        *fields[i].second < 0) {
      return std::nullopt;
    }
  }
  return l;
}

std::string sliceName(uint32_t uid) { return "user-" + std::to_string(uid) + ".slice"; }

bool parseSliceName(std::string_view name, uint32_t& uid) {
  if (!name.starts_with("user-") || !name.ends_with(".slice")) {
    return false;
  }
  const std::string_view digits = name.substr(5, name.size() - 11);
  uint64_t n = 0;
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || !parseUnsigned(digits, n) ||
      n > UINT32_MAX) {
    return false;
  }
  uid = uint32_t(n);
  return true;
}

Value& part(Props& p, int i) {
  Value* values[4] = {&p.cpu, &p.pmem, &p.swap, &p.nproc};
  return *values[i];
}

const Value& part(const Props& p, int i) { return part(const_cast<Props&>(p), i); }

namespace {

// Calls each(key, value) for every assignment of a [Slice] section, read
// as systemd reads a unit file: a comment line is skipped, also inside a
// continued line; a line whose text so far ends in an unescaped backslash
// goes on with the next line (an empty one ends it), the continuation being
// part of the value, never a key or a section of its own.
template <typename Each>
void forEachAssignment(std::string_view text, Each each) {
  bool inSlice = false;
  std::string joined;
  const auto take = [&](std::string_view whole) {
    whole = strip(whole);
    if (whole.starts_with('[')) {
      inSlice = whole == "[Slice]";
    } else if (const size_t eq = whole.find('='); inSlice && eq != std::string_view::npos) {
      each(strip(whole.substr(0, eq)), strip(whole.substr(eq + 1)));
    }
  };
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::string_view lead = strip(line);
    if (!lead.empty() && (lead[0] == '#' || lead[0] == ';')) {
      continue;
    }
    joined += line;
    bool escaped = false;
    for (const char c : joined) {
      escaped = !escaped && c == '\\';
    }
    if (escaped) {
      joined.back() = ' ';
      continue;
    }
    take(joined);
    joined.clear();
  }
  take(joined);  // a file that ends inside a continued line
}

int directiveIndex(std::string_view key) {
  for (int i = 0; i < 4; ++i) {
    if (key == kDirectives[i]) {
      return i;
    }
  }
  return -1;
}

}  // namespace

// Read as systemd joins continued lines, and line by line besides: where
// the two differ (a comment inside a continued line, a form of escape this
// code reads otherwise), a name either reading finds counts, so that no
// directive a file sets can look unset.
unsigned directivesSet(std::string_view text) {
  unsigned set = 0;
  const auto note = [&set](std::string_view key, std::string_view) {
    if (const int i = directiveIndex(key); i >= 0) {
      set |= 1u << i;
    }
  };
  forEachAssignment(text, note);
  bool inSlice = false;
  for (const std::string_view raw : words(text, '\n')) {
    const std::string_view line = strip(raw);
    if (line.starts_with('[')) {
      inSlice = line == "[Slice]";
    } else if (const size_t eq = line.find('='); inSlice && eq != std::string_view::npos &&
                                                 line[0] != '#' && line[0] != ';') {
      note(strip(line.substr(0, eq)), {});
    }
  }
  return set;
}

Wanted ownValues(std::string_view text) {
  std::array<std::optional<std::string>, 4> last;
  forEachAssignment(text, [&last](std::string_view key, std::string_view value) {
    if (const int i = directiveIndex(key); i >= 0) {
      last[size_t(i)] = std::string(value);
    }
  });
  Wanted wanted;
  for (size_t i = 0; i < 4; ++i) {
    if (last[i]) {
      wanted[i] = i == 0 ? parseCpu(*last[i]) : i == 3 ? parseTasks(*last[i]) : parseSize(*last[i]);
    }
  }
  return wanted;
}

std::string rootDropInText(const Props& p) {
  auto size = [](const Value& v) {
    return v.absolute == kInfinity ? std::string("infinity") : std::to_string(v.absolute);
  };
  std::string cpu;
  if (p.cpu.absolute != kInfinity) {  // hundredths of a percent are 100 us per second
    const uint64_t hundredths = p.cpu.absolute / 100;
    cpu = std::to_string(hundredths / 100);
    if (hundredths % 100 != 0) {
      cpu += "." + std::string(hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
    }
    cpu += "%";
  }
  return "# wardctl: root's logins follow no container\n[Slice]\nCPUQuota=" + cpu +
         "\nMemoryMax=" + size(p.pmem) + "\nMemorySwapMax=" + size(p.swap) +
         "\nTasksMax=" + size(p.nproc) + "\n";
}

uint32_t sessionNumber(std::string_view id) {
  uint64_t n = 0;
  if (parseUnsigned(id, n) && n < (uint64_t{1} << 31)) {
    return uint32_t(n);
  }
  if (id.size() > 1 && id[0] == 'c' && parseUnsigned(id.substr(1), n) && n < (uint64_t{1} << 30)) {
    return uint32_t((uint64_t{1} << 31) + n);
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : id) {
    hash = (hash ^ uint8_t(c)) * 16777619u;
  }
  return (3u << 30) | (hash & ((1u << 30) - 1));
}

int majorVersion(std::string_view version) {
  size_t digits = 0;
  while (digits < version.size() && digits < 6 && version[digits] >= '0' && version[digits] <= '9') {
    ++digits;
  }
  int64_t major = 0;
  return digits > 0 && parseInt(version.substr(0, digits), major) ? int(major) : -1;
}

// /proc/PID/cgroup on the unified hierarchy is the one line "0::PATH" (PATH
// relative to the hierarchy's root, and itself free to hold ':'); a host
// with v1 hierarchies mounted too has further lines "ID:CONTROLLERS:PATH".
int spotInSlices(std::string_view text, uint32_t uid,
                 const std::function<bool(std::string_view prefix)>& delegated, Spot& spot,
                 std::string& group) {
  bool found = false;
  group.clear();
  for (const std::string_view line : words(text, '\n')) {
    if (line.starts_with("0::")) {
      group = line.substr(3);
      found = true;
      break;
    }
  }
  if (!found || !group.starts_with('/')) {
    return EIO;
  }
  const std::string slice = "/user.slice/" + sliceName(uid);
  if (group == slice || group.starts_with(slice + "/")) {
    spot = Spot::kInside;
    return 0;
  }
  spot = Spot::kOutside;
  const std::string_view path = group;
  if (path.starts_with("/user.slice/")) {
    const std::string_view rest = path.substr(12);
    uint32_t other = 0;
    if (parseSliceName(rest.substr(0, rest.find('/')), other)) {
      return 0;
    }
  }
  // From the top down: the first delegated group holds everything below it.
  for (size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
    const std::string_view prefix = path.substr(0, end);
    if (prefix.size() > 1 && delegated(prefix)) {
      spot = Spot::kElsewhere;
      return 0;
    }
    if (end == std::string_view::npos) {
      return 0;
    }
  }
}

}  // namespace kf::sd

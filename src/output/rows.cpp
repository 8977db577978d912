#include "output/rows.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "output/safe_text.h"

namespace {

template <class Int>
std::string decimal(Int value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit value
  return std::string(digits, end);
}

// The numbers of a plain line, each after a tab, gathered in a fixed buffer so
// that a row costs no allocation (five 64-bit numbers need at most 111 bytes).
class TabbedNumbers {
 public:
  template <class Int>
  void add(Int value) {
    if (size_ + kNumberRoom > sizeof buffer_) {
      return;  // more numbers than any row has
    }
    buffer_[size_++] = '\t';
    size_ = static_cast<size_t>(
        std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, value).ptr - buffer_);
  }
  // The line: first (written unchanged), the numbers, and "\n" if newline.
  void print(Sink& sink, std::string_view first, bool newline) {
    sink.write(first);
    if (newline) {
      buffer_[size_++] = '\n';
    }
    sink.write(std::string_view(buffer_, size_));
  }

 private:
  static constexpr size_t kNumberRoom = 24;  // a tab, 20 digits, a sign
  char buffer_[6 * kNumberRoom];
  size_t size_ = 0;
};

struct Limits {
  int64_t Cpu, Pmem, Smem, Nproc;
};

Limits limitsOf(const WardUserStat& stat) {
  // The 32-bit cpu and nproc widen with their sign.
  const LibWardSettings& l = stat.WusLimits;
  return {l.WardCpu, l.WardMemoryPhy, l.WardSwap, l.WardNproc};
}

// The one place that chooses among the three modes for the limit rows: `first`
// is the id or the name in the first column of the plain line and the table
// (a user's name with its control characters escaped), `name` the "Uname" of
// the JSON record when the row has one.
void printLimitRow(Sink& sink, std::string_view first, uint32_t id,
                   const std::optional<std::string_view>& name, const Limits& v, bool json,
                   bool newline, std::optional<ResponseObject>& envelope, int64_t human) {
  switch (outputMode(json, human)) {
    case OutputMode::Json: {
      if (!envelope) {
        return;
      }
      const JsonMember record[] = {{"Id", uint64_t{id}}, {"Cpu", v.Cpu},
                                   {"Pmem", v.Pmem},     {"Smem", v.Smem},
                                   {"Nproc", v.Nproc},   {"Uname", name.value_or("")}};
      appendJsonRecord(*envelope, std::span(record, name ? 6 : 5));
      return;
    }
    case OutputMode::Table: {
      if (!envelope) {
        return;
      }
      const auto texts = formatOutputData(v.Cpu, v.Pmem, v.Smem, v.Nproc, human);
      std::string escaped;
      const std::string_view cells[] = {shownText(first, escaped), texts[0], texts[1], texts[2],
                                        texts[3]};
      addTableRow(*envelope, cells);
      return;
    }
    case OutputMode::Plain: {
      TabbedNumbers numbers;
      numbers.add(v.Cpu);
      numbers.add(v.Pmem);
      numbers.add(v.Smem);
      numbers.add(v.Nproc);
      std::string escaped;
      numbers.print(sink, shownText(first, escaped), newline);
      return;
    }
  }
}

}  // namespace

void printObject(Sink& sink, uint32_t Id, int64_t Cpu, int64_t Pmem, int64_t Smem, int64_t Nproc,
                 bool json, bool newline, std::optional<ResponseObject>& envelope, int64_t human) {
  const std::string id = decimal(Id);
  printLimitRow(sink, id, Id, std::nullopt, {Cpu, Pmem, Smem, Nproc}, json, newline, envelope,
                human);
}

void printObjectName(Sink& sink, const std::string& name, uint32_t Id, int64_t Cpu, int64_t Pmem,
                     int64_t Smem, int64_t Nproc, bool json, bool newline,
                     std::optional<ResponseObject>& envelope, int64_t human) {
  printLimitRow(sink, name, Id, name, {Cpu, Pmem, Smem, Nproc}, json, newline, envelope, human);
}

void printObjectLimitUsageShort(Sink& sink, const WardUserStat& stat, bool json, bool newline,
                                std::optional<ResponseObject>& envelope, int64_t human) {
  const std::string id = decimal(stat.WardUid);
  printLimitRow(sink, id, stat.WardUid, std::nullopt, limitsOf(stat), json, newline, envelope,
                human);
}

void printObjectLimitUsageNameShort(Sink& sink, const NamedWardUserStat& row, bool json,
                                    bool newline, std::optional<ResponseObject>& envelope,
                                    int64_t human) {
  printLimitRow(sink, row.Name, row.Stat.WardUid, row.Name, limitsOf(row.Stat), json, newline,
                envelope, human);
}

void printObjectSession(Sink& sink, const WardSessionInfo& s, bool json, bool newline,
                        std::optional<ResponseObject>& envelope, int64_t human) {
  switch (outputMode(json, human)) {
    case OutputMode::Json: {
      if (envelope) {
        const JsonMember record[] = {{"WssUid", s.WssUid},     {"WssRid", s.WssRid},
                                     {"WssId", s.WssId},       {"WssFlags", s.WssFlags},
                                     {"WssNproc", s.WssNproc}, {"WssPid", s.WssPid}};
        appendJsonRecord(*envelope, record);
      }
      return;
    }
    case OutputMode::Table: {
      if (envelope) {
        const std::string texts[] = {decimal(s.WssUid), decimal(s.WssId), decimal(s.WssFlags),
                                     decimal(s.WssNproc), decimal(s.WssPid)};
        const std::string_view cells[] = {texts[0], texts[1], texts[2], texts[3], texts[4]};
        addTableRow(*envelope, cells);
      }
      return;
    }
    case OutputMode::Plain: {
      TabbedNumbers numbers;
      for (const uint64_t value : {s.WssId, s.WssFlags, s.WssNproc, s.WssPid}) {
        numbers.add(value);
      }
      numbers.print(sink, decimal(s.WssUid), newline);
      return;
    }
  }
}

std::array<std::string, 4> formatOutputData(int64_t cpu, int64_t pmem, int64_t smem,
                                            int64_t nproc, int64_t human) {
  std::array<std::string, 4> texts;
  if (human == 2) {
    texts = {decimal(cpu) + "%", prettyByteSize(pmem), prettyByteSize(smem), decimal(nproc)};
  } else {
    texts = {decimal(cpu), decimal(pmem), decimal(smem), decimal(nproc)};
  }
  const int64_t values[] = {cpu, pmem, smem, nproc};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (values[i] == 0) {
      texts[i] = "unlimited";
    }
  }
  return texts;
}

// The comparison with 1024 is made before rounding, so 1048575 bytes are
// "1024.0KiB" and not "1.0MiB". printf rounds the exact double to the nearest
// one-decimal value, a tie to the even digit (1280 bytes are "1.2KiB").
std::string prettyByteSize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
  double x = static_cast<double>(bytes);
  char text[64];
  for (const char* unit : kUnits) {
    if (std::fabs(x) < 1024) {
      std::snprintf(text, sizeof text, "%3.1f%sB", x, unit);
      return text;
    }
    x *= 1.0 / 1024;
  }
  std::snprintf(text, sizeof text, "%.1fYiB", x);
  return text;
}

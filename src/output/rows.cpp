#include "output/rows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

#include "output/safe_text.h"

namespace {

// A cell text or a part of a line built in place, without allocation. A cell
// holds at most a 64-bit number with its sign and "%"; a line's numbers at
// most four such numbers with their tabs and the newline.
template <size_t Capacity>
class ShortText {
 public:
  template <class Int>
  void decimal(Int value) {
    size_ = static_cast<size_t>(std::to_chars(data_ + size_, data_ + sizeof data_, value).ptr -
                                data_);
  }
  void append(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof data_ - size_);
    text.copy(data_ + size_, n);
    size_ += n;
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  [[nodiscard]] std::string text() const { return std::string(view()); }
  // The room left, for writers that fill it in place.
  [[nodiscard]] std::span<char> room() { return {data_ + size_, sizeof data_ - size_}; }
  void grow(size_t n) { size_ += n; }

 private:
  char data_[Capacity];
  size_t size_ = 0;
};

using Cell = ShortText<32>;

template <class Int>
Cell decimal(Int value) {
  Cell text;
  text.decimal(value);
  return text;
}

// x written as printf's "%.1f" writes it: the one-decimal value nearest to the
// exact value of the double, an exact tie going to the even digit. The exact
// value is m * 2^e with an integer m below 2^53, so the rounding is decided in
// integers. Returns the characters written, or 0 when x is out of the range
// this covers (|x| >= 2^20), which prettyByteSize never passes.
size_t writeOneDecimal(std::span<char> out, double x) {
  // The fields of the IEEE-754 double: 52 stored bits of m, then the biased
  // exponent; a normal number has the implicit top bit of m set.
  const auto bits = std::bit_cast<uint64_t>(x);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e = -1074;  // subnormal numbers and zero
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  // |x| < 2^(e + 53), so |x| < 2^20 holds for every e up to -33: then 10m
  // fits 64 bits and the tenths are 10m shifted right by at least 33.
  if (e > -33 || out.size() < 16) {
    return 0;
  }
  uint64_t tenths = 0;  // stays 0 below 2^-11, where 10|x| < 0.005
  if (e > -64) {
    const uint64_t scaled = 10 * m;
    const int shift = -e;
    tenths = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (tenths & 1) != 0)) {
      ++tenths;
    }
  }
  char* p = out.data();
  if (std::signbit(x)) {
    *p++ = '-';
  }
  p = std::to_chars(p, out.data() + out.size(), tenths / 10).ptr;
  *p++ = '.';
  *p++ = static_cast<char>('0' + tenths % 10);
  return static_cast<size_t>(p - out.data());
}

// prettyByteSize into a cell: one rounded decimal and a binary unit.
Cell byteSize(int64_t bytes) {
  static constexpr std::string_view kUnits[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
  double x = static_cast<double>(bytes);
  Cell text;
  for (const std::string_view unit : kUnits) {
    if (std::fabs(x) < 1024) {
      // "%3.1f": the width of 3 never pads, as one decimal makes 3 characters.
      const size_t written = writeOneDecimal(text.room(), x);
      text.grow(written);
      if (written == 0) {
        char fallback[64];
        std::snprintf(fallback, sizeof fallback, "%3.1f", x);
        text.append(fallback);
      }
      text.append(unit);
      text.append('B');
      return text;
    }
    x *= 1.0 / 1024;
  }
  char rest[64];
  std::snprintf(rest, sizeof rest, "%.1fYiB", x);
  text.append(rest);
  return text;
}

using LimitTexts = std::array<Cell, 4>;

LimitTexts limitTexts(int64_t cpu, int64_t pmem, int64_t smem, int64_t nproc, int64_t human) {
  LimitTexts texts;
  const int64_t values[] = {cpu, pmem, smem, nproc};
  for (size_t i = 0; i < texts.size(); ++i) {
    if (values[i] == 0) {
      texts[i].append("unlimited");
    } else if (human == 2 && (i == 1 || i == 2)) {
      texts[i] = byteSize(values[i]);
    } else {
      texts[i].decimal(values[i]);
      if (human == 2 && i == 0) {
        texts[i].append('%');
      }
    }
  }
  return texts;
}

struct Limits {
  int64_t Cpu, Pmem, Smem, Nproc;
};

Limits limitsOf(const WardUserStat& stat) {
  // The 32-bit cpu and nproc widen with their sign.
  const LibWardSettings& l = stat.WusLimits;
  return {l.WardCpu, l.WardMemoryPhy, l.WardSwap, l.WardNproc};
}

// A plain line: first (written unchanged), then each number after a tab.
template <class Int>
void printPlainLine(Sink& sink, std::string_view first, std::span<const Int> numbers,
                    bool newline) {
  ShortText<128> rest;
  for (const Int value : numbers) {
    rest.append('\t');
    rest.decimal(value);
  }
  if (newline) {
    rest.append('\n');
  }
  sink.write(first);
  sink.write(rest.view());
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
      appendJsonRecord(sink, *envelope, std::span(record, name ? 6 : 5));
      return;
    }
    case OutputMode::Table: {
      if (!envelope) {
        return;
      }
      const LimitTexts texts = limitTexts(v.Cpu, v.Pmem, v.Smem, v.Nproc, human);
      std::string escaped;
      const std::string_view cells[] = {shownText(first, escaped), texts[0].view(),
                                        texts[1].view(), texts[2].view(), texts[3].view()};
      addTableRow(sink, *envelope, cells);
      return;
    }
    case OutputMode::Plain: {
      const int64_t numbers[] = {v.Cpu, v.Pmem, v.Smem, v.Nproc};
      std::string escaped;
      printPlainLine<int64_t>(sink, shownText(first, escaped), numbers, newline);
      return;
    }
  }
}

}  // namespace

void printObject(Sink& sink, uint32_t Id, int64_t Cpu, int64_t Pmem, int64_t Smem, int64_t Nproc,
                 bool json, bool newline, std::optional<ResponseObject>& envelope, int64_t human) {
  printLimitRow(sink, decimal(Id).view(), Id, std::nullopt, {Cpu, Pmem, Smem, Nproc}, json,
                newline, envelope, human);
}

void printObjectName(Sink& sink, std::string_view name, uint32_t Id, int64_t Cpu, int64_t Pmem,
                     int64_t Smem, int64_t Nproc, bool json, bool newline,
                     std::optional<ResponseObject>& envelope, int64_t human) {
  printLimitRow(sink, name, Id, name, {Cpu, Pmem, Smem, Nproc}, json, newline, envelope, human);
}

void printObjectLimitUsageShort(Sink& sink, const WardUserStat& stat, bool json, bool newline,
                                std::optional<ResponseObject>& envelope, int64_t human) {
  printLimitRow(sink, decimal(stat.WardUid).view(), stat.WardUid, std::nullopt, limitsOf(stat),
                json, newline, envelope, human);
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
        appendJsonRecord(sink, *envelope, record);
      }
      return;
    }
    case OutputMode::Table: {
      if (envelope) {
        const Cell texts[] = {decimal(s.WssUid), decimal(s.WssId), decimal(s.WssFlags),
                                   decimal(s.WssNproc), decimal(s.WssPid)};
        const std::string_view cells[] = {texts[0].view(), texts[1].view(), texts[2].view(),
                                          texts[3].view(), texts[4].view()};
        addTableRow(sink, *envelope, cells);
      }
      return;
    }
    case OutputMode::Plain: {
      const uint64_t numbers[] = {s.WssId, s.WssFlags, s.WssNproc, s.WssPid};
      printPlainLine<uint64_t>(sink, decimal(s.WssUid).view(), numbers, newline);
      return;
    }
  }
}

std::array<std::string, 4> formatOutputData(int64_t cpu, int64_t pmem, int64_t smem,
                                            int64_t nproc, int64_t human) {
  const LimitTexts texts = limitTexts(cpu, pmem, smem, nproc, human);
  return {texts[0].text(), texts[1].text(), texts[2].text(), texts[3].text()};
}

// The comparison with 1024 is made before rounding, so 1048575 bytes are
// "1024.0KiB" and not "1.0MiB". The rounding is printf's: the exact double to
// the nearest one-decimal value, a tie to the even digit (1280 bytes are
// "1.2KiB").
std::string prettyByteSize(int64_t bytes) { return byteSize(bytes).text(); }

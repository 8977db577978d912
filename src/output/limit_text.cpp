// SPDX-License-Identifier: MIT
#include "output/limit_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

namespace {

// x written as printf's "%.1f" writes it: the one-decimal value nearest to the
// exact value of the double, an exact tie going to the even digit. The exact
// value is m * 2^e with an integer m below 2^53, so the rounding is decided in
// integers. Returns the characters written, or 0 when x is out of the range
// this covers (|x| >= 2^20), which byteSize never passes.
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

// A byte count into a cell: one rounded decimal and a binary unit.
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

}  // namespace

// The comparison with 1024 is made before rounding, so 1048575 bytes are
// "1024.0KiB" and not "1.0MiB". The rounding is printf's: the exact double to
// the nearest one-decimal value, a tie to the even digit (1280 bytes are
// "1.2KiB").
std::array<Cell, kLimitCount> limitCells(const LimitValues& limits, bool shortNumbers) {
  std::array<Cell, kLimitCount> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    const LimitUnit unit = kLimitKinds[i].unit;
    if (limits[i] == 0) {
      texts[i].append("unlimited");
    } else if (shortNumbers && unit == LimitUnit::Bytes) {
      texts[i] = byteSize(limits[i]);
    } else {
      texts[i].decimal(limits[i]);
      if (shortNumbers && unit == LimitUnit::Percent) {
        texts[i].append('%');
      }
    }
  }
  return texts;
}

// SPDX-License-Identifier: MIT
#include "format.h"

#include <cstdio>

#include "../text.h"

namespace kf::top {

std::string countText(const Count& value) { return value ? decimal(*value) : "-"; }

std::string fixed(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string humanBytes(int64_t bytes) {
  static constexpr char kUnits[] = "KMGTPE";
  if (bytes < 1024) {
    return decimal(bytes);
  }
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1000 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  return (value < 9.95 ? fixed(value, 1) : fixed(value, 0)) + kUnits[unit];
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence stays; a broken one is one '?' per byte. C1
    // controls (U+0080..U+009F) are controls too.
    const size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool whole = length != 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (whole && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      whole = false;
    }
    if (!whole) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string quotable(std::string_view text) {
  std::string out;
  for (const char c : printable(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

}  // namespace kf::top

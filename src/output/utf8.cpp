// SPDX-License-Identifier: MIT
#include "output/utf8.h"

#include <cstdint>

namespace {

constexpr Utf8Char kInvalid{0xFFFD, 1, false};

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char decodeUtf8(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  // The lead byte fixes the length and the allowed range of the second byte;
  // the narrowed ranges exclude overlong forms (E0, F0), surrogates (ED) and
  // values beyond U+10FFFF (F4).
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  if (text.size() - pos < length) {
    return kInvalid;
  }
  const uint8_t second = byte(1);
  if (second < low || second > high) {
    return kInvalid;
  }
  code = (code << 6) | (second & 0x3F);
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) {
      return kInvalid;
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  return {code, length, true};
}

// SPDX-License-Identifier: MIT
// Decoding one character of UTF-8 text, shared by the JSON writer and the
// display-width measurement so that both agree on what is valid text.
#pragma once

#include <cstddef>
#include <string_view>

struct Utf8Char {
  char32_t code;  // U+FFFD for a byte that does not start a valid sequence
  size_t length;  // bytes consumed: 1 to 4; 1 for an invalid byte
  bool valid;
};

// Decodes the character that starts at text[pos] (pos < text.size()). Overlong
// forms, surrogates, values above U+10FFFF and cut sequences are invalid, and
// then only the first byte is consumed.
[[nodiscard]] Utf8Char decodeUtf8(std::string_view text, size_t pos);

// SPDX-License-Identifier: MIT
#include "output/safe_text.h"

#include <cstdint>

#include "output/utf8.h"

namespace {

bool isC1(uint32_t code) { return code >= 0x80 && code <= 0x9F; }

// Every byte that can begin something to escape: C0, DEL, the backslash, and
// 0x80 to 0x9F, which holds the second byte of each C1 character and every
// stray byte that is a C1 control on its own.
bool mayNeedEscape(uint8_t byte) {
  return byte < 0x20 || byte == 0x7F || byte == '\\' || isC1(byte);
}

void appendHex(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

void appendAscii(std::string& out, char c) {
  switch (c) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
        appendHex(out, static_cast<uint8_t>(c));
      } else {
        out += c;
      }
  }
}

}  // namespace

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      appendAscii(out, text[i]);
      ++i;
      continue;
    }
    const Utf8Char decoded = decodeUtf8(text, i);
    const bool control = decoded.valid ? isC1(decoded.code) : isC1(byte);
    for (size_t k = i; k < i + decoded.length; ++k) {
      if (control) {
        appendHex(out, static_cast<uint8_t>(text[k]));
      } else {
        out += text[k];
      }
    }
    i += decoded.length;
  }
  return out;
}

std::string_view shownText(std::string_view text, std::string& storage) {
  for (const char c : text) {
    if (mayNeedEscape(static_cast<uint8_t>(c))) {
      storage = escapeControls(text);
      return storage;
    }
  }
  return text;
}

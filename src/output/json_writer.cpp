#include "output/json_writer.h"

#include <charconv>

#include "output/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that leave the plain-copy loop: controls, the quote, the backslash,
// the three HTML-significant characters and every byte of a multi-byte
// sequence (which must be checked for validity and for U+2028/U+2029).
constexpr bool needsCare(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

void appendUnicodeEscape(std::string& out, char32_t code) {
  const char escape[] = {'\\',
                         'u',
                         kHex[(code >> 12) & 0xF],
                         kHex[(code >> 8) & 0xF],
                         kHex[(code >> 4) & 0xF],
                         kHex[code & 0xF]};
  out.append(escape, sizeof escape);
}

template <class Int>
void appendInteger(std::string& out, Int value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 characters hold every 64-bit value
  out.append(digits, end);
}

}  // namespace

// Escapes: '"' and '\' take a backslash; newline, carriage return and tab are
// \n \r \t; every other byte below 0x20 is \u00XX in lower-case hex; < > & are
// \u003c \u003e \u0026 so the text is safe inside HTML; U+2028 and U+2029 are
// escaped because JavaScript treats them as line ends; each byte that is not
// part of valid UTF-8 becomes \ufffd. Everything else is copied as it is.
void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t pos = 0;
  while (pos < text.size()) {
    size_t plain = pos;
    while (plain < text.size() && !needsCare(static_cast<unsigned char>(text[plain]))) {
      ++plain;
    }
    out.append(text.substr(pos, plain - pos));
    pos = plain;
    if (pos == text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const Utf8Char ch = decodeUtf8(text, pos);
      if (!ch.valid || ch.code == 0x2028 || ch.code == 0x2029) {
        appendUnicodeEscape(out, ch.code);
      } else {
        out.append(text.substr(pos, ch.length));
      }
      pos += ch.length;
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: appendUnicodeEscape(out, c); break;
    }
    ++pos;
  }
  out.push_back('"');
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

void appendJsonIndent(std::string& out, int level) {
  out.append(static_cast<size_t>(level > 0 ? level : 0) * 2, ' ');
}

void appendJsonScalar(std::string& out, const JsonScalar& value) {
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    appendJsonString(out, *s);
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    appendInteger(out, *i);
  } else if (const auto* u = std::get_if<uint64_t>(&value)) {
    appendInteger(out, *u);
  } else {
    out.append("null");
  }
}

void appendJsonObject(std::string& out, std::span<const JsonMember> members, int level) {
  if (members.empty()) {
    out.append("{}");
    return;
  }
  out.append("{\n");
  for (size_t i = 0; i < members.size(); ++i) {
    appendJsonIndent(out, level + 1);
    appendJsonString(out, members[i].key);
    out.append(": ");
    appendJsonScalar(out, members[i].value);
    out.append(i + 1 < members.size() ? ",\n" : "\n");
  }
  appendJsonIndent(out, level);
  out.push_back('}');
}

void appendJsonArrayStart(std::string& out) { out.append("[\n"); }

void appendJsonArrayEnd(std::string& out, int level) {
  out.push_back('\n');
  appendJsonIndent(out, level);
  out.push_back(']');
}

// SPDX-License-Identifier: MIT
#include "output/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "output/utf8.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that leave the plain-copy loop: controls, the quote, the backslash,
// the three HTML-significant characters and every byte of a multi-byte
// sequence (which must be checked for validity and for U+2028/U+2029).
constexpr bool caredFor(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

// The same as a table: one load per byte in the loop that copies plain text.
constexpr auto kNeedsCare = [] {
  std::array<bool, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    table[c] = caredFor(static_cast<unsigned char>(c));
  }
  return table;
}();

bool needsCare(char c) { return kNeedsCare[static_cast<unsigned char>(c)]; }

char* putUnicodeEscape(char* p, char32_t code) {
  *p++ = '\\';
  *p++ = 'u';
  for (const int shift : {12, 8, 4, 0}) {
    *p++ = kHex[(code >> shift) & 0xF];
  }
  return p;
}

// The most bytes a string of n bytes can take written: each byte may become
// a six-byte escape, and the quotes.
constexpr size_t stringRoom(size_t n) { return 6 * n + 2; }
constexpr size_t kNumberRoom = 20;  // the digits and sign of any 64-bit integer
constexpr size_t kNullRoom = 4;

size_t scalarRoom(const JsonScalar& value) {
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    return stringRoom(s->size());
  }
  return std::holds_alternative<std::nullptr_t>(value) ? kNullRoom : kNumberRoom;
}

// Writers into room the caller made: each returns the end of what it wrote.
char* putText(char* p, std::string_view text) { return std::copy(text.begin(), text.end(), p); }
char* putIndent(char* p, int level) {
  return std::fill_n(p, static_cast<size_t>(level > 0 ? level : 0) * 2, ' ');
}

// Escapes: '"' and '\' take a backslash; newline, carriage return and tab are
// \n \r \t; every other byte below 0x20 is \u00XX in lower-case hex; < > & are
// \u003c \u003e \u0026 so the text is safe inside HTML; U+2028 and U+2029 are
// escaped because JavaScript treats them as line ends; each byte that is not
// part of valid UTF-8 becomes \ufffd. Everything else is copied as it is.
char* putString(char* p, std::string_view text) {
  *p++ = '"';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t plain = pos;
    while (plain < text.size() && !needsCare(text[plain])) {
      ++plain;
    }
    p = putText(p, text.substr(pos, plain - pos));
    pos = plain;
    if (pos == text.size()) {
      break;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const Utf8Char ch = decodeUtf8(text, pos);
      if (!ch.valid || ch.code == 0x2028 || ch.code == 0x2029) {
        p = putUnicodeEscape(p, ch.code);
      } else {
        p = putText(p, text.substr(pos, ch.length));
      }
      pos += ch.length;
      continue;
    }
    switch (c) {
      case '"': p = putText(p, "\\\""); break;
      case '\\': p = putText(p, "\\\\"); break;
      case '\n': p = putText(p, "\\n"); break;
      case '\r': p = putText(p, "\\r"); break;
      case '\t': p = putText(p, "\\t"); break;
      default: p = putUnicodeEscape(p, c); break;
    }
    ++pos;
  }
  *p++ = '"';
  return p;
}

char* putScalar(char* p, const JsonScalar& value) {
  if (const auto* s = std::get_if<std::string_view>(&value)) {
    return putString(p, *s);
  }
  if (const auto* i = std::get_if<int64_t>(&value)) {
    return std::to_chars(p, p + kNumberRoom, *i).ptr;
  }
  if (const auto* u = std::get_if<uint64_t>(&value)) {
    return std::to_chars(p, p + kNumberRoom, *u).ptr;
  }
  return putText(p, "null");
}

// Makes room for at most `room` more bytes at the end of out, lets write fill
// them, and keeps what it wrote: one growth of out, and no append per token.
template <class Write>
void appendWithin(std::string& out, size_t room, Write write) {
  const size_t start = out.size();
  out.resize_and_overwrite(start + room, [&](char* data, size_t) {
    return static_cast<size_t>(write(data + start) - data);
  });
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  appendWithin(out, stringRoom(text.size()), [&](char* p) { return putString(p, text); });
}

void appendJsonIndent(std::string& out, int level) {
  out.append(static_cast<size_t>(level > 0 ? level : 0) * 2, ' ');
}

void appendJsonObject(std::string& out, std::span<const JsonMember> members, int level) {
  if (members.empty()) {
    out.append("{}");
    return;
  }
  const size_t indent = static_cast<size_t>(level > 0 ? level : 0) * 2;
  size_t room = 2 + indent + 1;  // "{\n", the closing line
  for (const JsonMember& member : members) {
    room += indent + 2 + stringRoom(member.key.size()) + 2 + scalarRoom(member.value) + 2;
  }
  appendWithin(out, room, [&](char* p) {
    p = putText(p, "{\n");
    for (size_t i = 0; i < members.size(); ++i) {
      p = putIndent(p, level + 1);
      p = putString(p, members[i].key);
      p = putText(p, ": ");
      p = putScalar(p, members[i].value);
      p = putText(p, i + 1 < members.size() ? ",\n" : "\n");
    }
    p = putIndent(p, level);
    *p++ = '}';
    return p;
  });
}

void appendJsonArrayStart(std::string& out) { out.append("[\n"); }

void appendJsonArrayEnd(std::string& out, int level) {
  out.push_back('\n');
  appendJsonIndent(out, level);
  out.push_back(']');
}

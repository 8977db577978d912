// SPDX-License-Identifier: MIT
// Stored values byte by byte, for the tests of the codec and the decoders:
// hex text, the encoding's numbers, texts and messages, and definitions as
// another writer might write them.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/coding.h"

namespace record_bytes {

// "3F 7F 03" -> the bytes 0x3F 0x7F 0x03.
inline std::string hex(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

inline const std::string kDefinition = hex(
    "3F 7F 03 01 01 07 64 62 45 6E 74 72 79 01 FF 80 00 01 05 01 02 49 64 01 06 00 01 03 43 70 75 "
    "01 04 00 "
    "01 04 50 6D 65 6D 01 04 00 01 04 53 6D 65 6D 01 04 00 01 05 4E 70 72 6F 63 01 04 00 00 00");

// Builders for values written by another writer.
inline std::string u(uint64_t x) {
  std::string out;
  coding::putUnsigned(out, x);
  return out;
}
inline std::string s(int64_t v) {
  std::string out;
  coding::putSigned(out, v);
  return out;
}
inline std::string t(std::string_view text) {
  std::string out;
  coding::putText(out, text);
  return out;
}
inline std::string msg(const std::string& body) { return u(body.size()) + body; }
inline std::string common(std::string_view name, int64_t id) {
  return u(1) + t(name) + u(1) + s(id) + u(0);
}
struct F {
  std::string_view name;
  int64_t kind;
};
// A definition of record type id with the given fields.
inline std::string recordDef(int64_t id, std::vector<F> fields) {
  std::string body = s(-id) + u(3) + u(1) + common("X", id) + u(1) + u(fields.size());
  for (const F& f : fields) {
    body += u(1) + t(f.name) + u(1) + s(f.kind) + u(0);
  }
  return msg(body + u(0) + u(0));
}
// A definition of a list type id with elements of elem.
inline std::string listDef(int64_t id, int64_t elem) {
  return msg(s(-id) + u(2) + u(1) + common("L", id) + u(1) + s(elem) + u(0) + u(0));
}
inline const std::vector<F> kStandardFields{{"Id", 3}, {"Cpu", 2}, {"Pmem", 2}, {"Smem", 2}, {"Nproc", 2}};

}  // namespace record_bytes

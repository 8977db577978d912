// SPDX-License-Identifier: MIT
#include "settings/coding.h"

namespace coding {

void putUnsigned(std::string& out, uint64_t x) {
  if (x <= 0x7F) {
    out.push_back(static_cast<char>(x));
    return;
  }
  // Leading zero bytes are dropped, but one byte is always kept. For 300 (0x012C), n falls from 8
  // to 2 and the bytes written are FE 01 2C.
  int n = 8;
  while (n > 1 && (x >> ((n - 1) * 8)) == 0) {
    --n;
  }
  out.push_back(static_cast<char>(256 - n));
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(static_cast<char>((x >> (i * 8)) & 0xFF));
  }
}

void putSigned(std::string& out, int64_t v) {
  // The complement of a negative value, shifted left, with the low bit set.
  const uint64_t bits =
      v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  putUnsigned(out, bits);
}

void putText(std::string& out, std::string_view text) {
  putUnsigned(out, text.size());
  out.append(text);
}

// Parses a copy of the view, so in and text both stay unchanged unless the whole text is there.
// The text points into the caller's bytes and is valid only as long as they are.
Got getText(std::string_view& in, std::string_view& text) {
  std::string_view rest = in;
  uint64_t size = 0;
  if (const Got got = getUnsigned(rest, size); got != Got::Ok) {
    return got;
  }
  if (size > rest.size()) {
    return Got::Short;
  }
  text = rest.substr(0, size);
  rest.remove_prefix(size);
  in = rest;
  return Got::Ok;
}

}  // namespace coding

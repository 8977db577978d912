// SPDX-License-Identifier: MIT
// Number and text building blocks of the stored record encoding. Put* appends
// to a string; Get* consumes from the front of a view and reports whether it
// could. Written to disk: never change these encodings.
//
//   u(x)  x <= 127: one byte x. Otherwise one byte 256-n, then the n bytes of x
//         big-endian without leading zero bytes (n from 1 to 8).
//   s(v)  u(2v) for v >= 0, u(2(-v-1)+1) for v < 0.
//   t     u(byte count), then the bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace coding {

void putUnsigned(std::string& out, uint64_t x);
void putSigned(std::string& out, int64_t v);
void putText(std::string& out, std::string_view text);

enum class Got { Ok, Short, Bad };  // Short: the input ended; Bad: a length byte above 8

// Inline: reading every stored value of a large database is mostly these two.
[[nodiscard]] inline Got getUnsigned(std::string_view& in, uint64_t& x) {
  if (in.empty()) {
    return Got::Short;
  }
  const auto first = static_cast<uint8_t>(in[0]);
  if (first <= 0x7F) {
    x = first;
    in.remove_prefix(1);
    return Got::Ok;
  }
  const size_t n = 256 - first;
  if (n > 8) {
    return Got::Bad;
  }
  if (in.size() < n + 1) {
    return Got::Short;
  }
  uint64_t value = 0;
  if (in.size() >= 9) {
    // One load of the eight bytes after the length byte, of which the first
    // n are the number: a byte loop cost every listed value a few dozen steps.
    std::memcpy(&value, in.data() + 1, sizeof value);
    if constexpr (std::endian::native == std::endian::little) {
      value = std::byteswap(value);
    }
    value = n == 8 ? value : value >> ((8 - n) * 8);
  } else {
    for (size_t i = 1; i <= n; ++i) {
      value = (value << 8) | static_cast<uint8_t>(in[i]);
    }
  }
  x = value;
  in.remove_prefix(n + 1);
  return Got::Ok;
}

[[nodiscard]] inline Got getSigned(std::string_view& in, int64_t& v) {
  uint64_t bits = 0;
  const Got got = getUnsigned(in, bits);
  if (got == Got::Ok) {
    v = (bits & 1) != 0 ? static_cast<int64_t>(~(bits >> 1)) : static_cast<int64_t>(bits >> 1);
  }
  return got;
}

[[nodiscard]] Got getText(std::string_view& in, std::string_view& text);

}  // namespace coding

// Number and text building blocks of the stored record encoding. Put* appends
// to a string; Get* consumes from the front of a view and reports whether it
// could. Written to disk: never change these encodings.
//
//   u(x)  x <= 127: one byte x. Otherwise one byte 256-n, then the n bytes of x
//         big-endian without leading zero bytes (n from 1 to 8).
//   s(v)  u(2v) for v >= 0, u(2(-v-1)+1) for v < 0.
//   t     u(byte count), then the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace coding {

void putUnsigned(std::string& out, uint64_t x);
void putSigned(std::string& out, int64_t v);
void putText(std::string& out, std::string_view text);

enum class Got { Ok, Short, Bad };  // Short: the input ended; Bad: a length byte above 8

[[nodiscard]] Got getUnsigned(std::string_view& in, uint64_t& x);
[[nodiscard]] Got getSigned(std::string_view& in, int64_t& v);
[[nodiscard]] Got getText(std::string_view& in, std::string_view& text);

}  // namespace coding

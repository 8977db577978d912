#include "settings/coding.h"

namespace coding {

void putUnsigned(std::string& out, uint64_t x) {
  if (x <= 0x7F) {
    out.push_back(static_cast<char>(x));
    return;
  }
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

Got getUnsigned(std::string_view& in, uint64_t& x) {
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
  for (size_t i = 1; i <= n; ++i) {
    value = (value << 8) | static_cast<uint8_t>(in[i]);
  }
  x = value;
  in.remove_prefix(n + 1);
  return Got::Ok;
}

Got getSigned(std::string_view& in, int64_t& v) {
  uint64_t bits = 0;
  const Got got = getUnsigned(in, bits);
  if (got == Got::Ok) {
    v = (bits & 1) != 0 ? static_cast<int64_t>(~(bits >> 1)) : static_cast<int64_t>(bits >> 1);
  }
  return got;
}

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

// SPDX-License-Identifier: MIT
// Decimal numbers as the simulator reads them from its state file and its
// environment: the whole text, digits with an optional leading '-' for signed
// types, nothing else (no '+', no spaces), and within the type's range.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

template <class T>
std::optional<T> parseDecimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

template <class T>
void appendDecimal(std::string& out, T value) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 24 bytes hold every 64-bit number
  out.append(buf, end);
}

}  // namespace sim

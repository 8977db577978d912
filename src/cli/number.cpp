// SPDX-License-Identifier: MIT
#include "cli/number.h"

#include <limits>
#include <string>

namespace {

// The text goes in as given, byte for byte (a line of standard input may hold
// any byte), so the message is joined rather than formatted.
Error numberError(std::string_view text, std::string_view reason) {
  std::string message = "parsing integer \"";
  message.append(text).append("\": ").append(reason);
  return Error{std::move(message)};
}

}  // namespace

Result<int64_t> parseInt64(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::unexpected(numberError(text, "invalid syntax"));
  }
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::unexpected(numberError(text, "invalid syntax"));
    }
  }
  // Accumulate towards the sign's side so that the most negative value,
  // whose magnitude has no positive counterpart, is reached exactly.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    if (negative) {
      if (value < (kMin + digit) / 10) {
        return std::unexpected(numberError(text, "value out of range"));
      }
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) {
        return std::unexpected(numberError(text, "value out of range"));
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

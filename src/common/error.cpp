// SPDX-License-Identifier: MIT
#include "common/error.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  va_end(args);
  return out;
}

std::string errnoText(int err) {
  // The C library writes "No such file or directory"; our messages follow the
  // lower-case form administrators' scripts match on.
  std::string text = std::strerror(err);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return Error{std::move(message), ErrorCode::None, err};
}

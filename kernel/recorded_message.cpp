// SPDX-License-Identifier: MIT
#include "recorded_message.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>


namespace kf {

namespace {

constexpr int kFirst = 0x10020;
constexpr int kLast = 0x1003F;

std::mutex lock;
std::array<std::string, kLast - kFirst + 1> messages;

}  // namespace

int failWith(int code, std::string text) {
  if (code >= kFirst && code <= kLast) {
    const std::lock_guard hold(lock);
    messages[size_t(code - kFirst)] = std::move(text);
  }
  return code;
}

int copyRecordedMessage(int code, char* buffer, size_t size) {
  if (code < kFirst || code > kLast || size == 0) {
    return -1;
  }
  const std::lock_guard hold(lock);
  const std::string& text = messages[size_t(code - kFirst)];
  if (text.empty()) {
    return -1;
  }
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return int(n);
}

const char* recordedMessage(int code) {
  using Reader = int (*)(int, char*, size_t);
  static const auto reader = reinterpret_cast<Reader>(dlsym(RTLD_DEFAULT, "kf_recorded_message"));
  thread_local char buffer[4096];
  if (reader == nullptr || reader(code, buffer, sizeof buffer) < 0) {
    return nullptr;
  }
  return buffer;
}

}  // namespace kf

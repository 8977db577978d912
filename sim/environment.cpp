// SPDX-License-Identifier: MIT
#include "environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "decimal.h"

namespace sim {

std::string statePath() {
  const char* path = std::getenv("WARD_SIM_STATE");
  return path != nullptr ? path : "/var/lib/ward-sim/state";
}

bool envIsOne(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void logCall(std::string_view line) {
  const char* path = std::getenv("WARD_SIM_LOG");
  if (path == nullptr || *path == '\0') {
    return;
  }
  const int saved = errno;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    std::string text(line);
    text.push_back('\n');
    // One write per line: with O_APPEND the kernel places it whole at the end.
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;  // a log that cannot be written is not the call's failure
    ::close(fd);
  }
  errno = saved;
}

namespace {

bool knownOp(std::string_view op) {
  return op == "set" || op == "delete" || op == "get_limits" || op == "get_sessions";
}

// One rule OP:ID:CODE; 0 when it is malformed or does not match.
int ruleCode(std::string_view rule, std::string_view op, std::string_view id) {
  const size_t first = rule.find(':');
  const size_t second = first == std::string_view::npos ? first : rule.find(':', first + 1);
  if (second == std::string_view::npos) {
    return 0;
  }
  const std::string_view ruleOp = rule.substr(0, first);
  const std::string_view ruleId = rule.substr(first + 1, second - first - 1);
  const auto code = parseDecimal<int>(rule.substr(second + 1));
  if (!knownOp(ruleOp) || ruleId.empty() || !code || *code == 0) {
    return 0;
  }
  if (ruleOp != op || (ruleId != "*" && ruleId != id)) {
    return 0;
  }
  return *code;
}

}  // namespace

int faultCode(std::string_view op, std::string_view id) {
  const char* value = std::getenv("WARD_SIM_FAIL");
  if (value == nullptr) {
    return 0;
  }
  std::string_view rules(value);
  while (true) {
    const size_t comma = rules.find(',');
    if (const int code = ruleCode(rules.substr(0, comma), op, id); code != 0) {
      return code;
    }
    if (comma == std::string_view::npos) {
      return 0;
    }
    rules.remove_prefix(comma + 1);
  }
}

bool killAfter(std::string_view op, std::string_view id) {
  const char* value = std::getenv("WARD_SIM_KILL");
  if (value == nullptr) {
    return false;
  }
  const std::string_view rule(value);
  const size_t colon = rule.find(':');
  return colon != std::string_view::npos && rule.substr(0, colon) == op &&
         rule.substr(colon + 1) == id;
}

}  // namespace sim

// SPDX-License-Identifier: MIT
#include "limits/audit.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "common/users.h"

namespace {

bool toSystemLog = true;

// Printable ASCII and UTF-8 bytes as they are; a control character, DEL or a
// backslash as \xHH.
void appendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    } else {
      line += c;
    }
  }
}

}  // namespace

std::string auditLine(const AuditRun& run, const std::string& failure) {
  std::string line = "user=";
  const std::string name = getSystemUserName(getuid());
  appendEscaped(line, name.empty() ? std::to_string(getuid()) : name);
  if (const char* sudoUser = std::getenv("SUDO_USER"); sudoUser != nullptr && *sudoUser != 0) {
    line += " sudo_user=";
    appendEscaped(line, sudoUser);
  }
  line += " command=";
  for (size_t i = 1; i < run.args.size(); ++i) {
    if (i > 1) {
      line += ' ';
    }
    appendEscaped(line, run.args[i]);
  }
  if (run.idsFromInput) {
    line += " (ids from standard input)";
  }
  if (failure.empty()) {
    line += " result=done";
  } else {
    // A command stops at its first failure and undoes nothing: what it did
    // before the failure stays done.
    line += " result=failed: ";
    appendEscaped(line, failure);
  }
  return line;
}

void auditToSystemLog(bool on) { toSystemLog = on; }

void auditLog(const AuditRun& run, const std::string& failure) {
  if (!toSystemLog) {
    return;
  }
  // No LOG_CONS and no LOG_PERROR: without a log daemon the line is dropped,
  // never written to the console or to standard error.
  openlog("wardctl", LOG_PID, LOG_AUTHPRIV);
  syslog(LOG_NOTICE, "%s", auditLine(run, failure).c_str());
  closelog();
}

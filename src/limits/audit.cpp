// SPDX-License-Identifier: MIT
#include "limits/audit.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "common/users.h"

namespace {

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

void appendChange(std::string& text, std::string_view option, int64_t before, int64_t after) {
  text += ' ';
  text += option;
  text += ' ';
  text += std::to_string(before);
  text += "->";
  text += std::to_string(after);
}

}  // namespace

void AuditTrail::stored(const dbEntry& before, const dbEntry& after) {
  std::string text;
  for (size_t i = 0; i < kLimitCount; ++i) {
    const auto member = kLimitFields[i].member;
    if (before.*member != after.*member) {
      appendChange(text, kLimitKinds[i].option, before.*member, after.*member);
    }
  }
  if (text.empty()) {
    return;
  }
  if (storedCount_++ < kListed) {
    stored_.push_back(std::to_string(after.Id) + text);
  }
}

void AuditTrail::storedRemoved(uint32_t id) {
  if (storedCount_++ < kListed) {
    stored_.push_back(std::to_string(id) + " removed");
  }
}

void AuditTrail::storedReplaced(size_t count) {
  stored_.assign(1, "replaced: " + std::to_string(count) + " entries imported");
  storedCount_ = 1;
}

void AuditTrail::facilitySet(uint32_t id) { set_.add(id); }

void AuditTrail::facilityRemoved(uint32_t id) { removed_.add(id); }

bool AuditTrail::empty() const {
  return storedCount_ == 0 && set_.count == 0 && removed_.count == 0;
}

void AuditTrail::Ids::add(uint32_t id) {
  if (count++ < kListed) {
    listed.push_back(id);
  }
}

void AuditTrail::Ids::appendTo(std::string& line, const char* what) const {
  if (count == 0) {
    return;
  }
  if (line.back() != '[') {
    line += "; ";
  }
  line += what;
  if (count > kListed) {
    line += ' ';
    line += std::to_string(count);
    line += " containers";
    return;
  }
  for (const uint32_t id : listed) {
    line += ' ';
    line += std::to_string(id);
  }
}

void AuditTrail::appendTo(std::string& line) const {
  if (storedCount_ > 0) {
    line += " stored=[";
    if (storedCount_ > kListed) {
      line += std::to_string(storedCount_) + " containers";
    } else {
      for (size_t i = 0; i < stored_.size(); ++i) {
        line += i == 0 ? "" : "; ";
        line += stored_[i];
      }
    }
    line += ']';
  }
  if (set_.count > 0 || removed_.count > 0) {
    line += " facility=[";
    set_.appendTo(line, "set");
    removed_.appendTo(line, "removed");
    line += ']';
  }
}

std::string auditLine(const AuditRun& run, const AuditTrail& trail, const std::string& failure) {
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
  trail.appendTo(line);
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

void AuditSink::send(const std::string& line) {
  // No LOG_CONS and no LOG_PERROR: without a log daemon the line is dropped,
  // never written to the console or to standard error.
  openlog("wardctl", LOG_PID, LOG_AUTHPRIV);
  syslog(LOG_NOTICE, "%s", line.c_str());
  closelog();
}

void auditLog(AuditSink& sink, const AuditRun& run, const AuditTrail& trail,
              const std::string& failure) {
  if (!trail.empty()) {
    sink.send(auditLine(run, trail, failure));
  }
}

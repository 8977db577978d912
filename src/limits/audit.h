// SPDX-License-Identifier: MIT
// The audit trail: one line per run of a command that changes stored
// settings or the facility, sent to the system log (facility authpriv, ident
// "wardctl"), saying who ran it, the command and its outcome. Sending never
// fails the command: with no log daemon listening the line is dropped, and
// nothing is written to standard error.
#pragma once

#include <span>
#include <string>

struct AuditRun {
  std::span<const std::string> args;  // the command line, program name first
  bool idsFromInput = false;          // apply-many, destroy-many
};

// The text of the line for a run that ended with failure (empty: success).
// The invoking user is the real user id's name, and SUDO_USER when set; text
// from outside (arguments, SUDO_USER, the message) has its control
// characters and backslashes escaped, so it cannot forge a second line.
[[nodiscard]] std::string auditLine(const AuditRun& run, const std::string& failure);

// Sends auditLine's text to the system log.
void auditLog(const AuditRun& run, const std::string& failure);

// Whether auditLog sends to the system log (the default). Tests that run
// commands in-process turn it off (tests/support/quiet_audit.cpp), so that
// they never write to the log of the machine that runs them.
void auditToSystemLog(bool on);

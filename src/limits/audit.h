// SPDX-License-Identifier: MIT
// The audit trail: one line per run of a command that changed stored
// settings or the facility, sent to the system log (facility authpriv, ident
// "wardctl"), saying who ran it, the command, what it changed and its
// outcome. A run that changed neither sends no line. Sending never fails the
// command: with no log daemon listening the line is dropped, and nothing is
// written to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "settings/db_entry.h"

// What one run changed, noted by the operations as each change is made (a
// point command notes what it read anyway, never reading more for it). The
// containers of the facility are listed up to kListed of each kind, and
// counted beyond.
class AuditTrail {
 public:
  static constexpr size_t kListed = 10;

  // The stored settings of container after.Id went from before (every limit
  // -1 where none was stored) to after; noted only where a limit differs.
  void stored(const dbEntry& before, const dbEntry& after);
  // The stored entry of container id was removed.
  void storedRemoved(uint32_t id);
  // Every stored entry was replaced by the `count` entries of an import file.
  void storedReplaced(size_t count);
  // The facility took the settings of container id, or removed it.
  void facilitySet(uint32_t id);
  void facilityRemoved(uint32_t id);

  [[nodiscard]] bool empty() const;
  // The changes as the line shows them: " stored=[…]" with per container its
  // id and each changed limit's option name and values ("1000 cpu 100->50",
  // containers separated by "; "), then " facility=[…]" with "set" and
  // "removed" followed by the ids, or by "N containers" beyond kListed.
  void appendTo(std::string& line) const;

 private:
  struct Ids {
    std::vector<uint32_t> listed;  // the first kListed
    size_t count = 0;
    void add(uint32_t id);
    void appendTo(std::string& line, const char* what) const;
  };
  std::vector<std::string> stored_;  // one text per changed container, the first kListed
  size_t storedCount_ = 0;
  Ids set_;
  Ids removed_;
};

struct AuditRun {
  std::span<const std::string> args;  // the command line, program name first
  bool idsFromInput = false;          // apply-many, destroy-many
};

// The text of the line for a run that changed what trail says and ended with
// failure (empty: success). The invoking user is the real user id's name, and
// SUDO_USER when set; text from outside (arguments, SUDO_USER, the message)
// has its control characters and backslashes escaped, so it cannot forge a
// second line.
[[nodiscard]] std::string auditLine(const AuditRun& run, const AuditTrail& trail,
                                    const std::string& failure);

// Where the lines go. This one sends each to the system log; a test that
// runs commands in-process passes one that keeps them, so that it never
// writes to the log of the machine that runs it.
class AuditSink {
 public:
  virtual ~AuditSink() = default;
  virtual void send(const std::string& line);
};

// Sends auditLine's text to sink, unless trail is empty.
void auditLog(AuditSink& sink, const AuditRun& run, const AuditTrail& trail,
              const std::string& failure);

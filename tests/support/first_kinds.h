// SPDX-License-Identifier: MIT
// The four limit kinds every stored record and export has held from the
// start, for tests that write their values out: whatever the test is about,
// a kind added later takes its part (an entry's value, a listing's column)
// from the limit table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/db_entry.h"

inline constexpr size_t kFirstKinds = 4;

// The entry read from a stored record or an import entry that holds these
// limits and no later kind: each later kind reads as absent.
[[nodiscard]] inline dbEntry firstKindsEntry(uint32_t id, int64_t cpu = 0, int64_t pmem = 0,
                                             int64_t smem = 0, int64_t nproc = 0) {
  dbEntry entry = absentEntry();
  entry.Id = id;
  entry.Cpu = cpu;
  entry.Pmem = pmem;
  entry.Smem = smem;
  entry.Nproc = nproc;
  return entry;
}

// The header of a plain listing, and the row of the default container as
// first stored: every kind at its built-in value.
inline const std::string kHeader = [] {
  std::string header = "ID";
  for (const LimitKind& kind : kLimitKinds) {
    header += "\t" + std::string(kind.title);
  }
  return header + "\n";
}();
inline const std::string kDefaultRow = [] {
  std::string row = "0";
  for (const LimitKind& kind : kLimitKinds) {
    row += "\t" + std::to_string(kind.builtin);
  }
  return row + "\n";
}();

// Plain listing rows written with the first kinds' values, each completed
// with a column per later kind: its built-in value when `builtin`, else 0.
inline std::string completeRows(std::string_view rows, bool builtin) {
  std::string out;
  while (!rows.empty()) {
    const size_t end = rows.find('\n');
    out += rows.substr(0, end);
    for (size_t i = kFirstKinds; i < kLimitCount; ++i) {
      out += "\t" + std::to_string(builtin ? kLimitKinds[i].builtin : 0);
    }
    out += "\n";
    rows.remove_prefix(end == std::string_view::npos ? rows.size() : end + 1);
  }
  return out;
}

// Rows of the limits in force (a listing of the stored settings, or what a
// set applied): a later kind, which no test sets, follows container 0 at its
// built-in value.
inline std::string listRows(std::string_view rows) { return completeRows(rows, true); }

// Rows of facility records that a test wrote with the first kinds' values
// only: a later kind is 0 in them.
inline std::string heldRows(std::string_view rows) { return completeRows(rows, false); }

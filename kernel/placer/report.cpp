// SPDX-License-Identifier: MIT
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "../text.h"
#include "scan.h"

namespace kf::placer {

namespace {

// A group's name is anybody's choice: control characters and the backslash
// are written as \ooo, so that each line stays one line of four fields.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      out += '\\';
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int report(Backend& backend, const Range& range, std::string& out, bool& limited) {
  out.clear();
  limited = false;
  std::vector<uint32_t> own;
  if (const int err = backend.ownIds(own); err != 0) {
    return err;
  }
  const bool zero = std::binary_search(own.begin(), own.end(), 0u);
  ProcScan scan;
  if (const int err = scan.open(); err != 0) {
    return err;
  }
  // (uid, group) -> processes outside and whether the group is someone
  // else's tree; one entry per pair, not per process.
  std::map<std::pair<uint32_t, std::string>, std::pair<uint64_t, bool>> outside;
  pid_t pid = 0;
  Ids ids;
  std::string group;
  while (scan.next(pid, ids)) {
    uint32_t uid = 0;
    if (!ownerOf(range, ids, uid)) {
      continue;
    }
    Spot spot = Spot::kOutside;
    const int err = backend.locate(uid, pid, spot, group, nullptr);
    if (err == ESRCH || err == ENOENT) {
      continue;  // gone meanwhile
    }
    if (err != 0) {
      return err;
    }
    if (spot != Spot::kInside) {
      auto& entry = outside[{uid, group}];
      ++entry.first;
      entry.second = spot == Spot::kElsewhere;
    }
  }
  for (const auto& [key, entry] : outside) {
    const bool ownOne = std::binary_search(own.begin(), own.end(), key.first);
    const char* container = ownOne ? "own" : (zero ? "default" : "none");
    limited = limited || (!entry.second && (ownOne || zero));
    out += decimal(key.first) + "\t" + container + "\t" +
           decimal(static_cast<int64_t>(entry.first)) + "\t" + printable(key.second) + "\t" +
           (entry.second ? "left" : "escaped") + "\n";
  }
  return 0;
}

}  // namespace kf::placer

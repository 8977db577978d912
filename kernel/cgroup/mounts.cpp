// SPDX-License-Identifier: MIT
#include "mounts.h"

#include <algorithm>

#include "limit_files.h"
#include "../text.h"

namespace kf {

namespace {

// A path field of a mountinfo line, with the kernel's octal escapes (\040
// for a space and the like) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

MountTable parseMountTable(std::string_view table) {
  MountTable out;
  for (std::string_view line : words(table, '\n')) {
    const auto fields = words(line);
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4 ||
        fields.begin() + 5 > dash || unescape(fields[3]) != "/") {
      continue;
    }
    const std::string_view type = dash[1];
    const std::string point = unescape(fields[4]);
    if (type == "cgroup") {
      const auto options = words(dash[3], ',');
      for (int c = 0; c < 3; ++c) {
        if (out.v1[c].empty() &&
            std::find(options.begin(), options.end(), kControllers[c]) != options.end()) {
          out.v1[c] = point;
          if (c == kCpu) {
            out.cpuacct = std::find(options.begin(), options.end(), "cpuacct") != options.end();
          }
        }
      }
    } else if (type == "cgroup2" && out.unified.empty()) {
      out.unified = point;
    }
  }
  return out;
}

}  // namespace kf

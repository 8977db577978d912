// SPDX-License-Identifier: MIT
#include "output/text_table.h"

#include <utf8proc.h>

#include <algorithm>

#include "output/utf8.h"

namespace {

constexpr std::string_view kSeparator = " | ";

bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The text without its colour sequences "\x1b[" [0-9;]* "m". An escape that
// does not complete such a sequence stays (and counts as a control, width 0).
std::string withoutColour(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\x1b' && pos + 1 < text.size() && text[pos + 1] == '[') {
      size_t end = pos + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
        ++end;
      }
      if (end < text.size() && text[end] == 'm') {
        pos = end + 1;
        continue;
      }
    }
    out.push_back(text[pos++]);
  }
  return out;
}

size_t clusterWidths(std::string_view text) {
  size_t total = 0;
  int32_t state = 0;
  utf8proc_int32_t previous = -1;
  bool counted = false;  // the current cluster has met a character of non-zero width
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = decodeUtf8(text, pos);
    pos += ch.length;
    const auto code = static_cast<utf8proc_int32_t>(ch.code);
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, code, &state)) {
      counted = false;
    }
    previous = code;
    if (!counted) {
      const int width = utf8proc_charwidth(code);
      if (width > 0) {
        total += static_cast<size_t>(width);
        counted = true;
      }
    }
  }
  return total;
}

}  // namespace

size_t displayWidth(std::string_view text) {
  if (isPrintableAscii(text)) {
    return text.size();
  }
  if (text.find('\x1b') != std::string_view::npos) {
    return clusterWidths(withoutColour(text));
  }
  return clusterWidths(text);
}

TextTable::TextTable(std::span<const std::string_view> header)
    : header_(header.begin(), header.end()) {
  measure(header);
}

void TextTable::measure(std::span<const std::string_view> cells) {
  if (columnWidths_.size() < cells.size()) {
    columnWidths_.resize(cells.size(), 0);
  }
  for (size_t column = 0; column < cells.size(); ++column) {
    columnWidths_[column] = std::max(columnWidths_[column], displayWidth(cells[column]));
  }
}

void TextTable::appendHeader(std::string& out) const {
  const std::vector<std::string_view> cells(header_.begin(), header_.end());
  appendLine(out, cells);
  for (size_t column = 0; column < columnWidths_.size(); ++column) {
    if (column > 0) {
      out.append(kSeparator);
    }
    out.append(columnWidths_[column] + 1, '-');
  }
  out.push_back('\n');
}

void TextTable::appendLine(std::string& out, std::span<const std::string_view> cells) const {
  // Room for the longest the line can be (every cell with a whole column of
  // fill), so that it is written with at most one growth of out.
  const size_t columns = columnWidths_.size();
  size_t room = 1 + (columns > 0 ? (columns - 1) * kSeparator.size() : 0);
  for (size_t column = 0; column < columns; ++column) {
    room += (column < cells.size() ? cells[column].size() : 0) + columnWidths_[column] + 1;
  }
  const size_t start = out.size();
  // What the writer returns, not the size it is given, is the new size: g++
  // 12 passes the grown capacity there.
  out.resize_and_overwrite(start + room, [&](char* data, size_t) {
    char* p = data + start;
    for (size_t column = 0; column < columns; ++column) {
      if (column > 0) {
        p = std::copy(kSeparator.begin(), kSeparator.end(), p);
      }
      const std::string_view text = column < cells.size() ? cells[column] : std::string_view();
      p = std::copy(text.begin(), text.end(), p);
      // Spaces up to the column width, then the one space after every cell.
      const size_t width = displayWidth(text);
      p = std::fill_n(p, columnWidths_[column] > width ? columnWidths_[column] - width + 1 : 1,
                      ' ');
    }
    *p++ = '\n';
    return static_cast<size_t>(p - data);
  });
}

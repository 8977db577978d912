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

void appendCell(std::string& out, std::string_view text, size_t width, size_t columnWidth) {
  out.append(text);
  out.append(columnWidth - width + 1, ' ');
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

void TextTable::addRow(std::span<const std::string_view> cells) {
  if (columnWidths_.size() < cells.size()) {
    columnWidths_.resize(cells.size(), 0);
  }
  for (size_t column = 0; column < cells.size(); ++column) {
    const size_t width = displayWidth(cells[column]);
    text_.append(cells[column]);
    cells_.push_back({text_.size(), width});
    columnWidths_[column] = std::max(columnWidths_[column], width);
  }
  rowEnds_.push_back(cells_.size());
}

std::string TextTable::render() const {
  std::string out;
  appendRows(out, 0, rowCount());
  return out;
}

void TextTable::appendRows(std::string& out, size_t first, size_t end) const {
  end = std::min(end, rowCount());
  const size_t columns = columnWidths_.size();
  size_t cell = first == 0 ? 0 : rowEnds_[first - 1];
  size_t textStart = cell == 0 ? 0 : cells_[cell - 1].end;
  for (size_t row = first; row < end; ++row) {
    for (size_t column = 0; column < columns; ++column) {
      if (column > 0) {
        out.append(kSeparator);
      }
      if (cell < rowEnds_[row]) {
        const Cell& c = cells_[cell++];
        appendCell(out, std::string_view(text_).substr(textStart, c.end - textStart), c.width,
                   columnWidths_[column]);
        textStart = c.end;
      } else {
        appendCell(out, {}, 0, columnWidths_[column]);
      }
    }
    out.push_back('\n');
    if (row == 0) {
      for (size_t column = 0; column < columns; ++column) {
        if (column > 0) {
          out.append(kSeparator);
        }
        out.append(columnWidths_[column] + 1, '-');
      }
      out.push_back('\n');
    }
  }
}

// SPDX-License-Identifier: MIT
// The text table of table mode. Every line needs the final width of every
// column, so a table takes its rows twice: each row is first measured, and
// once all are measured each is rendered. The table holds the header and the
// column widths only, never the rows, so a table of a million rows costs no
// more memory than one of ten.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Terminal columns of text: ANSI colour sequences (ESC '[' digits/';' 'm') count
// nothing; each grapheme cluster counts the width of its first character of
// non-zero width (2 for East Asian wide and full-width, 0 for combining,
// zero-width and control characters, 1 otherwise, ambiguous ones included).
// A byte that is not valid UTF-8 counts as one replacement character.
[[nodiscard]] size_t displayWidth(std::string_view text);

class TextTable {
 public:
  // The header row (row 0), measured like any other.
  explicit TextTable(std::span<const std::string_view> header);

  // Widens the columns to hold the row's cells.
  void measure(std::span<const std::string_view> cells);

  // The header's line and below it the underline: per column '-' repeated
  // (column width + 1) times, joined by " | ", with no trailing space.
  void appendHeader(std::string& out) const;
  // One row's line: per column the cell, fill spaces up to the column width,
  // one space, and " | " between columns; then "\n". A row shorter than the
  // widest has empty cells. Only meaningful once every row was measured.
  void appendLine(std::string& out, std::span<const std::string_view> cells) const;

 private:
  std::vector<std::string> header_;
  std::vector<size_t> columnWidths_;
};

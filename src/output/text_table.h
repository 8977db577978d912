// The text table of table mode: rows of cells, each measured in terminal
// columns when it is added, rendered once with every column as wide as its
// widest cell. Cells are kept in one text buffer, so a table of 100,000 rows is
// a few large allocations.
#pragma once

#include <cstddef>
#include <cstdint>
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
  void addRow(std::span<const std::string_view> cells);
  [[nodiscard]] size_t rowCount() const { return rowEnds_.size(); }

  // Each row is one line: per column the cell, fill spaces up to the column
  // width, one space, and " | " between columns. Row 0 (the header) is followed
  // by an underline of '-' (column width + 1 per column, joined by " | ").
  // Every line ends with "\n". A row shorter than the widest has empty cells.
  [[nodiscard]] std::string render() const;
  // The lines of rows [first, end) appended to out, as render() writes them;
  // lets a long table go out in pieces instead of as one large string.
  void appendRows(std::string& out, size_t first, size_t end) const;

 private:
  struct Cell {
    size_t end;  // offset in text_ just past the cell's text
    size_t width;
  };
  std::string text_;
  std::vector<Cell> cells_;
  std::vector<size_t> rowEnds_;  // index in cells_ just past each row's cells
  std::vector<size_t> columnWidths_;
};

// SPDX-License-Identifier: MIT
// Short texts built in place, without allocation: the cells and the numbers of
// a listing's rows, formatted for every row of a large listing.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

template <size_t Capacity>
class ShortText {
 public:
  template <class Int>
  void decimal(Int value) {
    size_ = static_cast<size_t>(std::to_chars(data_ + size_, data_ + sizeof data_, value).ptr -
                                data_);
  }
  void append(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof data_ - size_);
    text.copy(data_ + size_, n);
    size_ += n;
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  [[nodiscard]] std::string_view view() const { return {data_, size_}; }
  [[nodiscard]] std::string text() const { return std::string(view()); }
  // The room left, for writers that fill it in place.
  [[nodiscard]] std::span<char> room() { return {data_ + size_, sizeof data_ - size_}; }
  void grow(size_t n) { size_ += n; }

 private:
  char data_[Capacity];
  size_t size_ = 0;
};

// A cell holds at most a 64-bit number with its sign and "%".
using Cell = ShortText<32>;

template <class Int>
[[nodiscard]] Cell decimalCell(Int value) {
  Cell text;
  text.decimal(value);
  return text;
}

// SPDX-License-Identifier: MIT
// The import file as the JSON reader sees it: read in chunks from any kind of
// file (a pipe such as /dev/stdin too), so that memory stays bounded whatever
// the file's size. The reader keeps every byte since the start of its current
// token, so two things are held back from it: white space between tokens
// beyond the first 64 KiB of a gap is dropped (it means nothing there), and a
// string, number or run of brackets and separators longer than 1 MiB ends
// the reading with an error.
//
// The JSON reader takes the bytes through begin()/end(), a plain input
// iterator: no stream classes, whose locale machinery would be loaded with
// every command of the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

class ImportInput {
 public:
  ImportInput() = default;
  ImportInput(const ImportInput&) = delete;
  ImportInput& operator=(const ImportInput&) = delete;
  ~ImportInput();

  // Reads from fd (a copy of it, at the position it stands), named path in
  // messages: a file opened once by the caller, so that a FIFO's writer is
  // never lost between two opens.
  [[nodiscard]] Result<void> open(int fd, const std::string& path);

  // The first failure of reading ("read PATH: is a directory") or of the
  // length bound; the input ends there.
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }
  // Whether anything but JSON white space was read.
  [[nodiscard]] bool sawContent() const { return sawContent_; }
  // The path given to open, for messages.
  [[nodiscard]] const std::string& path() const { return path_; }
  // The length of a regular file when opened; 0 for anything else.
  [[nodiscard]] uint64_t sizeHint() const { return sizeHint_; }

  // The bytes the reader is to see, one pass only.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator() = default;  // the end
    explicit Iterator(ImportInput* input) : input_(input) {}
    reference operator*() const { return *input_->next_; }
    Iterator& operator++() {
      if (++input_->next_ == input_->end_) {
        input_->refill();
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const Iterator& other) const { return atEnd() == other.atEnd(); }

   private:
    [[nodiscard]] bool atEnd() const { return input_ == nullptr || input_->next_ == input_->end_; }
    ImportInput* input_ = nullptr;
  };
  [[nodiscard]] Iterator begin() {
    if (next_ == end_) {
      refill();
    }
    return Iterator(this);
  }
  [[nodiscard]] static Iterator end() { return Iterator(); }

 private:
  enum class State { Gap, Bare, String, Escape };

  [[nodiscard]] Result<void> take(int fd, const std::string& path);

  // Reads the next chunk that gives the reader anything; at the end of the
  // file, or after a failure, leaves nothing to read.
  void refill();
  // Copies the bytes the reader is to see from raw to out; returns how many.
  size_t filter(const char* raw, size_t size, char* out);
  void emit(char c, char* out, size_t& produced, uint64_t offset);
  [[gnu::cold, gnu::noinline]] void tooLong(uint64_t offset);

  int fd_ = -1;
  std::string path_;
  std::vector<char> raw_;
  std::vector<char> out_;
  const char* next_ = nullptr;  // the reader's place in out_
  const char* end_ = nullptr;
  uint64_t offset_ = 0;  // of the first byte of raw_
  State state_ = State::Gap;
  uint64_t sinceToken_ = 0;  // bytes passed on since the current token began
  bool sawContent_ = false;
  uint64_t sizeHint_ = 0;
  std::optional<Error> error_;
};

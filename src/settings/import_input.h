// The import file as the JSON reader sees it: read in chunks from any kind of
// file (a pipe such as /dev/stdin too), so that memory stays bounded whatever
// the file's size. The reader keeps every byte since the start of its current
// token, so two things are held back from it: white space between tokens
// beyond the first 64 KiB of a gap is dropped (it means nothing there), and a
// string, number or run of brackets and separators longer than 1 MiB ends
// the reading with an error.
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "common/error.h"

class ImportInput : public std::streambuf {
 public:
  ImportInput() = default;
  ImportInput(const ImportInput&) = delete;
  ImportInput& operator=(const ImportInput&) = delete;
  ~ImportInput() override;

  // Fails with "open PATH: description".
  [[nodiscard]] Result<void> open(const std::string& path);

  // The first failure of reading ("read PATH: is a directory") or of the
  // length bound; the stream ends there.
  [[nodiscard]] const std::optional<Error>& error() const { return error_; }
  // Whether anything but JSON white space was read.
  [[nodiscard]] bool sawContent() const { return sawContent_; }

 protected:
  int_type underflow() override;

 private:
  enum class State { Gap, Bare, String, Escape };

  // Copies the bytes the reader is to see from raw to out; returns how many.
  size_t filter(const char* raw, size_t size, char* out);
  void emit(char c, char* out, size_t& produced, uint64_t offset);

  int fd_ = -1;
  std::string path_;
  std::vector<char> raw_;
  std::vector<char> out_;
  uint64_t offset_ = 0;  // of the first byte of raw_
  State state_ = State::Gap;
  uint64_t sinceToken_ = 0;  // bytes passed on since the current token began
  bool sawContent_ = false;
  std::optional<Error> error_;
};

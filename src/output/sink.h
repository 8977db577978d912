// SPDX-License-Identifier: MIT
// Everything the tool prints goes through one Sink: standard output in the
// binary, a string in tests. Text is buffered and written in large blocks, so a
// listing of 100,000 rows costs a handful of system calls.
#pragma once

#include <string>
#include <string_view>

class Sink {
 public:
  // fd < 0: keep everything in memory (tests read it with text()).
  explicit Sink(int fd = -1) : fd_(fd) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void write(std::string_view text);
  // Writes out what is buffered. A failure is remembered, and nothing more is
  // written after it; the caller decides what it means for the exit status.
  void flush();
  [[nodiscard]] bool failed() const { return failed_; }
  // The system's error of the failed write (EPIPE: the reader went away); 0
  // while nothing failed.
  [[nodiscard]] int error() const { return error_; }
  // The captured text of an in-memory sink.
  [[nodiscard]] const std::string& text() const { return buffer_; }

 private:
  void writeOut(std::string_view text);

  int fd_;
  bool failed_ = false;
  int error_ = 0;
  std::string buffer_;
};

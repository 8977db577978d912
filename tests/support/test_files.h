// SPDX-License-Identifier: MIT
// What every kind of test does with files: a temporary directory of its own,
// and whole files read and written.
#pragma once

#include <string>
#include <string_view>

namespace testfiles {

// A fresh directory named prefix-XXXXXX under base (the system's temporary
// directory when empty), removed with everything in it when the object goes,
// also when the test failed. path() is empty when it could not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix, std::string_view base = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole file; "" when it cannot be read.
[[nodiscard]] std::string readFile(const std::string& path);
// Replaces the file's content with bytes, creating it when missing.
void writeFile(const std::string& path, std::string_view bytes);

}  // namespace testfiles

// SPDX-License-Identifier: MIT
#include "test_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testfiles {

namespace fs = std::filesystem;

// mkdtemp writes the generated name over the X's in place, so the pattern is a local, writable
// string. path_ is set only on success; left empty, it tells the destructor there is nothing to
// remove.
TempDir::TempDir(std::string_view prefix, std::string_view base) {
  const fs::path under = base.empty() ? fs::temp_directory_path() : fs::path(base);
  std::string pattern = (under / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ignored;
    // With an error code given, a failed removal is not thrown out of the destructor.
    fs::remove_all(path_, ignored);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace testfiles

// SPDX-License-Identifier: MIT
// Any import file reads into entries or an error, never a crash, and every
// entry read is one the database and the facility can hold: each limit -1
// (not set) or above, Cpu and Nproc within 32 signed bits. The input goes
// through a file as the command reads it. Whatever the plain reader accepts,
// the full JSON reader reads to the same entries.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/plain_import.h"
#include "transfer/transfer_file.h"
#include "fuzz_check.h"

// What the full JSON reader makes of the input: an import reads anything but
// a regular file with it, so the input comes through a pipe made large
// enough to hold it (inputs that do not fit are not compared).
std::optional<Result<std::vector<dbEntry>>> full(const uint8_t* data, size_t size) {
  int ends[2];
  check(pipe(ends) == 0);
  std::optional<Result<std::vector<dbEntry>>> read;
  if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size + 4096)) >= static_cast<int>(size) &&
      write(ends[1], data, size) == static_cast<ssize_t>(size)) {
    close(ends[1]);
    ends[1] = -1;
    read = resoteDataFromFile("/proc/self/fd/" + std::to_string(ends[0]));
  }
  close(ends[0]);
  if (ends[1] >= 0) {
    close(ends[1]);
  }
  return read;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("import", 0);
  check(fd >= 0 && ftruncate(fd, 0) == 0);
  check(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto entries = resoteDataFromFile(path);
  size_t at = 0;
  auto all = [&](char* buffer, size_t room) -> std::optional<size_t> {
    const size_t n = std::min(room, size - at);
    std::copy_n(data + at, n, buffer);
    at += n;
    return n;
  };
  if (auto plain = readPlainImport(all, size + 1, expectedImportEntries(size))) {
    const auto fullRead = full(data, size);
    check(entries && *entries == *plain && (!fullRead || (*fullRead && **fullRead == *plain)));
  }
  if (entries) {
    for (const dbEntry& e : *entries) {
      check(e.Cpu >= -1 && e.Cpu <= INT32_MAX && e.Nproc >= -1 && e.Nproc <= INT32_MAX);
      check(e.Pmem >= -1 && e.Smem >= -1);
    }
  } else {
    check(!entries.error().message.empty());
  }
  return 0;
}

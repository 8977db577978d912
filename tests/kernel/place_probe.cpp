// SPDX-License-Identifier: MIT
// Drives the kernel facility's place() as the placement service would:
//   place_probe UID PID...   puts each PID into UID's container, in turn
// Exits 0, or 1 with the facility's message.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "backend.h"
#include "errors.h"
#include "recorded_message.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: place_probe UID PID...\n");
    return 2;
  }
  std::unique_ptr<kf::Backend> backend;
  int err = kf::openBackend(kf::Where{}, backend);
  for (int i = 2; err == 0 && i < argc; ++i) {
    err = backend->place(uint32_t(std::strtoul(argv[1], nullptr, 10)),
                         pid_t(std::strtol(argv[i], nullptr, 10)));
  }
  if (err != 0) {
    char text[4096];
    std::fprintf(stderr, "place: %s\n",
                 kf::copyRecordedMessage(err, text, sizeof text) >= 0 ? text : kf::ownErrorText(err));
    return 1;
  }
  return 0;
}

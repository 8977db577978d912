// SPDX-License-Identifier: MIT
// Whether a libkiln.so.1 reads the test settings: with WARD_KERNEL_TEST_ROOT
// naming a stand-in whose tree file anyone may write, a library that reads
// it refuses to open (the tree file's code); one built as it is installed
// looks at the real root instead and never sees that file.
//   test_settings_probe LIBRARY honoured|ignored
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kTreeFileCode = 0x10006;  // the kernel facility's code for a bad tree file

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: test_settings_probe LIBRARY honoured|ignored\n");
    return 2;
  }
  char dir[] = "/tmp/ward-settings-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return 2;
  }
  const std::string root = dir;
  for (const char* sub : {"/etc", "/etc/wardctl"}) {
    mkdir((root + sub).c_str(), 0755);
  }
  const std::string tree = root + "/etc/wardctl/kernel-tree";
  if (FILE* f = std::fopen(tree.c_str(), "w")) {
    std::fputs("anyone/may/write/this\n", f);
    std::fclose(f);
  }
  chmod(tree.c_str(), 0666);
  setenv("WARD_KERNEL_TEST_ROOT", dir, 1);

  int code = -1;
  if (void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    using Init = void* (*)(uint32_t*);
    using Free = int (*)(void*);
    auto init = reinterpret_cast<Init>(dlsym(lib, "kiln_init"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "kiln_free"));
    if (init != nullptr && release != nullptr) {
      uint32_t flags = 0;
      errno = 0;
      void* handle = init(&flags);
      code = handle != nullptr ? 0 : errno;
      if (handle != nullptr) {
        release(handle);
      }
    }
  } else {
    std::fprintf(stderr, "%s\n", dlerror());
  }
  unlink(tree.c_str());
  rmdir((root + "/etc/wardctl").c_str());
  rmdir((root + "/etc").c_str());
  rmdir(dir);
  if (code < 0) {
    return 2;
  }
  const bool honoured = code == kTreeFileCode;
  const bool want = std::strcmp(argv[2], "honoured") == 0;
  if (honoured != want) {
    std::printf("FAIL: %s %s WARD_KERNEL_TEST_ROOT (kiln_init gave %d)\n", argv[1],
                honoured ? "honours" : "ignores", code);
    return 1;
  }
  return 0;
}

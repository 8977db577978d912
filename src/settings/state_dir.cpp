#include "settings/state_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

Result<void> checkStateDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return std::unexpected(systemError("stat", dir, errno));
  }
  if (st.st_uid != ::geteuid()) {
    return fail(format("unsafe state directory %s: owned by uid %ju, not by uid %ju", dir.c_str(),
                       static_cast<uintmax_t>(st.st_uid), static_cast<uintmax_t>(::geteuid())));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(format("unsafe state directory %s: writable by %s (mode %04o)", dir.c_str(),
                       (st.st_mode & S_IWOTH) != 0 ? "others" : "its group",
                       static_cast<unsigned>(st.st_mode & 07777)));
  }
  return {};
}

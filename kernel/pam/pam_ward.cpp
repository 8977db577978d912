// SPDX-License-Identifier: MIT
// pam_ward.so: a PAM session module that puts each new login session of uid U
// into the group BASE/U of the kernel facility (a follower of container 0
// when U has no container of its own). uid 0 is never placed: root's
// processes stay where they are.
//
// Where it writes is fixed when it is built: the real hierarchies from the
// mount table and the base name WARD_KERNEL_BASE. Nothing from the login
// (environment, PAM items other than the user name, which only yields a uid)
// reaches a path, and the libraries' test settings are not read here.
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#define PAM_SM_SESSION
#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include "../backend.h"
#include "../errors.h"

#ifndef WARD_KERNEL_BASE
#define WARD_KERNEL_BASE "ward"
#endif

#define PAM_WARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* describe(int code) {
  const char* own = kf::ownErrorText(code);
  return own != nullptr ? own : std::strerror(code);
}

}  // namespace

PAM_WARD_EXPORT int pam_sm_open_session(pam_handle_t* pamh, int, int, const char**) {
  // Where systemd runs the host, pam_systemd puts the session into its
  // user's slice, which is the container: nothing to do here, and nothing of
  // the facility's state may refuse the login.
  try {
    if (kf::probeHost(kf::Where{}).userSlices()) {
      return PAM_SUCCESS;
    }
  } catch (...) {
    return PAM_SUCCESS;
  }
  const char* user = nullptr;
  if (pam_get_user(pamh, &user, nullptr) != PAM_SUCCESS || user == nullptr) {
    return PAM_SESSION_ERR;
  }
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    pam_syslog(pamh, LOG_ERR, "no such user");
    return PAM_SESSION_ERR;
  }
  const uid_t uid = found->pw_uid;
  if (uid == 0) {
    return PAM_SUCCESS;
  }
  int err = 0;
  try {
    std::unique_ptr<kf::Backend> facility;
    kf::Where where;
    where.base = WARD_KERNEL_BASE;
    err = kf::openBackend(where, facility);
    if (err == 0) {
      err = facility->place(uid, getpid());
    }
  } catch (...) {
    err = ENOMEM;
  }
  if (err != 0) {
    pam_syslog(pamh, LOG_ERR, "cannot place the session of uid %u in its group: %s",
               static_cast<unsigned>(uid), describe(err));
    return PAM_SESSION_ERR;
  }
  return PAM_SUCCESS;
}

PAM_WARD_EXPORT int pam_sm_close_session(pam_handle_t*, int, int, const char**) {
  return PAM_SUCCESS;  // the group stays; it goes when its user's container is deleted
}

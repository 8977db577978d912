// SPDX-License-Identifier: MIT
// Where a test build of the kernel facility's libraries and programs looks: a
// test points them at a stand-in tree (WARD_KERNEL_TEST_ROOT, which stands for "/", its
// groups plain files: stand_in_files.h) and at a base group of its own
// (WARD_KERNEL_TEST_BASE), so that it never touches the real "ward" groups.
// Linked in place of kernel/facility_where.cpp, never into the libraries that are
// installed.
#include <cstdlib>

#include "kernel/facility_where.h"
#include "stand_in_files.h"

namespace kf {

Where facilityWhere() {
  Where where;
  if (const char* root = ::secure_getenv("WARD_KERNEL_TEST_ROOT"); root != nullptr && *root) {
    where.root = root;
    where.files = standInFiles;
  }
  if (const char* base = ::secure_getenv("WARD_KERNEL_TEST_BASE"); base != nullptr && *base) {
    where.base = base;
  }
  return where;
}

}  // namespace kf

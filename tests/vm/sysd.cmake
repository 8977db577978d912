# SPDX-License-Identifier: MIT
# The systemd back end beside what an administrator does with systemd on the
# VM: drop-ins of their own, masked slices.
ward_vm_test(sysd_admin_dropins_kept sysd_admin_dropins_kept_test.sh TIMEOUT 200
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR})
ward_vm_test(sysd_unusable_slice_refused sysd_unusable_slice_refused_test.sh TIMEOUT 150
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR})

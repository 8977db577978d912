# SPDX-License-Identifier: MIT
# The kernel facility's control-group back end on cgroup v2 below a tree
# delegated by systemd: enforcement, a real login, and the boot unit after a
# reboot.
if(TARGET pam_ward)
  ward_vm_test(kernel_v2 kernel_v2_test.sh TIMEOUT 150 BOOTS 2
    ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:pam_ward>
      $<TARGET_FILE:kernel_probe> ${PROJECT_SOURCE_DIR}/kernel/wardctl-apply.service.in)
endif()

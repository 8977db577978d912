# SPDX-License-Identifier: MIT
# The kernel facility's systemd back end on the VM's systemd: the behaviour
# table, enforcement through su logins, sessions, a reboot, delete and
# destroy-all (two boots of one disk).
if(TARGET pam_ward)
  ward_vm_test(systemd_slices systemd_slices_test.sh TIMEOUT 200 BOOTS 2
    ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>
      $<TARGET_FILE:facility_behaviour_kernel> $<TARGET_FILE:pam_ward>
      $<TARGET_FILE:kernel_place_probe>)
endif()

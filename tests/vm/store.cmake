# SPDX-License-Identifier: MIT
# What is stored is what is enforced: changes of 3,000 containers killed
# part-way on systemd's user slices, finished by the next run and at boot
# (three boots of one disk); and the built Debian packages installed,
# upgraded, removed and purged.
if(TARGET pam_ward)
  ward_vm_test(store_killed_change_is_finished_by_next_run_and_boot store_killed_change_test.sh
    TIMEOUT 420 BOOTS 3
    ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} ${PROJECT_SOURCE_DIR}/kernel/wardctl-apply.service.in)
endif()
ward_vm_test(store_package_removal_and_purge_leave_no_limit store_package_test.sh TIMEOUT 300
  ARGS ${PROJECT_BINARY_DIR}/debs)
set_property(TEST vm.store_package_removal_and_purge_leave_no_limit APPEND PROPERTY
  FIXTURES_REQUIRED package.debs)

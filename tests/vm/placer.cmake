# SPDX-License-Identifier: MIT
# The placement daemon on the systemd back end, in the test VM; its unit
# across a reboot.
ward_vm_test(placer placer_test.sh TIMEOUT 120 BOOTS 2
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>)
# The daemon under a storm and a hostile user: borrowed uids, first processes
# racing, a fork right after a switch, unrelated units, a pool's stop and
# restart, a bad settings file.
ward_vm_test(placer_hold placer_hold_test.sh TIMEOUT 420
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:placer_probe>)

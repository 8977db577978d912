# SPDX-License-Identifier: MIT
# The placement daemon on the systemd back end, in the test VM; its unit
# across a reboot.
ward_vm_test(placer placer_test.sh TIMEOUT 120 BOOTS 2
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>)

# SPDX-License-Identifier: MIT
# The placement daemon on the systemd back end, in the test VM.
ward_vm_test(placer placer_test.sh TIMEOUT 120 BOOTS 1
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>)

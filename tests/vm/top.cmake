# SPDX-License-Identifier: MIT
# wardctl-top on the systemd back end with a real Prometheus, in an image of
# its own: Prometheus and its node exporter are too large for the image every
# other VM test boots.
add_test(NAME vm.image_prometheus
  COMMAND bash ${WARD_VM_DIR}/image.sh ${CMAKE_CURRENT_BINARY_DIR}/image-prometheus
    prometheus prometheus-node-exporter)
set_tests_properties(vm.image_prometheus PROPERTIES LABELS vm
  FIXTURES_SETUP ward_vm_image_prometheus SKIP_RETURN_CODE 77 TIMEOUT 900)
ward_vm_test(top top_test.sh TIMEOUT 420 IMAGE prometheus
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>
    $<TARGET_FILE:wardctl-top> ${PROJECT_SOURCE_DIR})
# The control-group back end on v2 below a delegated tree, in the common image.
ward_vm_test(top_v2 top_v2_test.sh TIMEOUT 150
  ARGS $<TARGET_FILE:wardctl> ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe>
    $<TARGET_FILE:wardctl-top> ${PROJECT_SOURCE_DIR})

# SPDX-License-Identifier: MIT
# wardctl-top: its units (tests/unit/top), on this machine's control groups
# (label "kernel"), and its live view driven in tmux.
file(GLOB ward_top_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/top/*_test.cpp)
add_executable(unit_top ${ward_top_tests})
target_link_libraries(unit_top PRIVATE ward_top GTest::gtest GTest::gtest_main)
gtest_discover_tests(unit_top DISCOVERY_TIMEOUT 60)

# On this machine's control groups, as root; skipped (77) elsewhere.
add_test(NAME kernel.top
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/top_test.sh $<TARGET_FILE:wardctl>
    ${WARD_KERNEL_OUTPUT_DIR} $<TARGET_FILE:kernel_probe> $<TARGET_FILE:wardctl-top>)
set_tests_properties(kernel.top PROPERTIES LABELS kernel SKIP_RETURN_CODE 77 TIMEOUT 120)

# The live view in tmux, on the simulator's containers: needs no root.
if(TARGET ward_sim_kiln)
  add_test(NAME top.live
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/top_live_test.sh $<TARGET_FILE:wardctl-top>
      $<TARGET_FILE_DIR:ward_sim_kiln>)
  set_tests_properties(top.live PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()

add_test(NAME top.docs
  COMMAND bash --norc --noprofile ${CMAKE_CURRENT_SOURCE_DIR}/top_docs_test.sh ${PROJECT_SOURCE_DIR}
    $<TARGET_FILE:wardctl-top>)

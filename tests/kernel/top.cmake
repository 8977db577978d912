# SPDX-License-Identifier: MIT
# wardctl-top: its units (tests/unit/top), on this machine's control groups
# (label "kernel"), and its live view driven in tmux.
file(GLOB ward_top_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/top/*_test.cpp)
add_executable(unit_top ${ward_top_tests})
target_link_libraries(unit_top PRIVATE ward_top GTest::gtest GTest::gtest_main)
gtest_discover_tests(unit_top DISCOVERY_TIMEOUT 60)

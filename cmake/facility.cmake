# SPDX-License-Identifier: MIT
# Chooses the facility libraries the tool links against: the installed ones
# (libkiln.so.1, libward.so.0), our simulator in sim/ or, only when asked for
# with KERNEL, our libraries on the kernel's control groups in kernel/. Either
# way consumers link the interface target ward_facility_libs.
set(WARD_USE_SIMULATOR OFF)
set(WARD_USE_KERNEL OFF)
if(WARD_FACILITY STREQUAL "SIMULATOR")
  set(WARD_USE_SIMULATOR ON)
elseif(WARD_FACILITY STREQUAL "KERNEL")
  set(WARD_USE_KERNEL ON)
else()
  find_library(WARD_KILN_LIBRARY NAMES libkiln.so.1 kiln)
  find_library(WARD_WARD_LIBRARY NAMES libward.so.0 ward)
  if(WARD_KILN_LIBRARY AND WARD_WARD_LIBRARY)
    message(STATUS "Facility: installed libraries ${WARD_KILN_LIBRARY} ${WARD_WARD_LIBRARY}")
  elseif(WARD_FACILITY STREQUAL "SYSTEM")
    message(FATAL_ERROR "WARD_FACILITY=SYSTEM but libkiln.so.1 and libward.so.0 were not found")
  else()
    set(WARD_USE_SIMULATOR ON)
  endif()
endif()

add_library(ward_facility_libs INTERFACE)
if(WARD_USE_SIMULATOR)
  message(STATUS "Facility: simulator")
  add_subdirectory(${PROJECT_SOURCE_DIR}/sim ${PROJECT_BINARY_DIR}/sim)
  target_link_libraries(ward_facility_libs INTERFACE ward_sim_kiln ward_sim_ward)
  # Like the facility's own C libraries, the simulator loads no C++ runtime:
  # each library keeps a private copy, none of whose symbols it exports.
  ward_static_runtime(ward_sim_kiln)
  ward_static_runtime(ward_sim_ward)
elseif(WARD_USE_KERNEL)
  message(STATUS "Facility: kernel control groups")
  add_subdirectory(${PROJECT_SOURCE_DIR}/kernel ${PROJECT_BINARY_DIR}/kernel)
  target_link_libraries(ward_facility_libs INTERFACE ward_kernel_kiln ward_kernel_ward)
  # The tests drive the tool and its facility and would change this
  # machine's real limits: they are built against the simulator only.
  if(WARD_TESTS)
    message(STATUS "Tests are not built with the kernel facility: build them without WARD_FACILITY=KERNEL")
    set(WARD_TESTS OFF)
  endif()
else()
  target_link_libraries(ward_facility_libs INTERFACE ${WARD_KILN_LIBRARY} ${WARD_WARD_LIBRARY})
endif()
if(WARD_TESTS AND NOT WARD_USE_KERNEL)
  # The kernel facility as extra targets in a folder of their own, for the
  # tests that run the tool on real control groups; the tool itself keeps the
  # facility chosen above.
  add_subdirectory(${PROJECT_SOURCE_DIR}/kernel ${PROJECT_BINARY_DIR}/kernel)
endif()

# The binary finds the simulator (or the kernel facility) beside itself in the
# build tree without any environment setting (an RPATH of $ORIGIN); against
# the installed libraries it carries no search path.
function(ward_use_facility_rpath target)
  if(WARD_USE_SIMULATOR OR WARD_USE_KERNEL)
    set_target_properties(${target} PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
  else()
    set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
endfunction()

# Chooses the facility libraries the tool links against: the installed ones
# (libkiln.so.1, libward.so.0) or our simulator in sim/. Either way consumers
# link the interface target ward_facility_libs.
set(WARD_USE_SIMULATOR OFF)
if(WARD_FACILITY STREQUAL "SIMULATOR")
  set(WARD_USE_SIMULATOR ON)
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
else()
  target_link_libraries(ward_facility_libs INTERFACE ${WARD_KILN_LIBRARY} ${WARD_WARD_LIBRARY})
endif()

# The binary finds the simulator beside itself in the build tree without any
# environment setting (an RPATH of $ORIGIN); against the installed libraries
# it carries no search path.
function(ward_use_facility_rpath target)
  if(WARD_USE_SIMULATOR)
    set_target_properties(${target} PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
  else()
    set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  endif()
endfunction()

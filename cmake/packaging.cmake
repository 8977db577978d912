# SPDX-License-Identifier: MIT
# Installs wardctl as a system tool.
#
#   cmake --install build [--prefix DIR]   sbin/wardctl, the man page, the bash
#                                          completion (and the simulator)
#
# The Debian packages are built from debian/ (dpkg-buildpackage), on these
# install rules.
include(GNUInstallDirs)

# Installing takes what has been built (cmake --build first; the
# target install-files is enough) instead of building every test and benchmark
# of the tree on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Builds that link the facility simulator ship it in a directory of their own
# that only wardctl searches (through its run path): in the system's library
# path, its libkiln.so.1 and libward.so.0 would shadow the real facility for
# every other program.
set(WARD_PRIVATE_LIBDIR "lib/wardctl" CACHE STRING
  "Directory below the install prefix for the facility simulator's libraries")
if(IS_ABSOLUTE "${WARD_PRIVATE_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_SBINDIR}")
  message(FATAL_ERROR "WARD_PRIVATE_LIBDIR and CMAKE_INSTALL_SBINDIR must be relative to the "
    "install prefix, so that the installed wardctl finds the simulator wherever it is installed")
endif()

# The target that is installed as sbin/wardctl.
set(WARD_INSTALLED_TOOL wardctl)
install(FILES ${PROJECT_SOURCE_DIR}/docs/wardctl.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_SOURCE_DIR}/docs/wardctl.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME wardctl)

# The kernel facility's libraries (WARD_FACILITY=KERNEL) are shipped the same
# way, for the same reason.
set(ward_bundled_libs)
if(WARD_USE_SIMULATOR AND TARGET ward_sim_kiln AND TARGET ward_sim_ward)
  set(ward_bundled_libs ward_sim_kiln ward_sim_ward)
elseif(WARD_USE_KERNEL AND TARGET ward_kernel_kiln AND TARGET ward_kernel_ward)
  set(ward_bundled_libs ward_kernel_kiln ward_kernel_ward)
endif()
if(ward_bundled_libs)
  # The path from the binary's directory to the libraries', so that the tree
  # can be moved as a whole (a prefix, the package's /usr).
  file(RELATIVE_PATH ward_sbin_to_libs
    /prefix/${CMAKE_INSTALL_SBINDIR} /prefix/${WARD_PRIVATE_LIBDIR})
  # The installed tool is linked with its final run path from the start, as a
  # target of its own. Rewriting build/wardctl's run path on install would need
  # it padded with empty entries, and the loader reads an empty entry as the
  # current directory: every library the tool loads could then be planted there.
  set(WARD_INSTALLED_TOOL wardctl-installed)
  ward_add_tool(wardctl-installed)
  set_target_properties(wardctl-installed PROPERTIES
    OUTPUT_NAME wardctl
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/installed
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN/${ward_sbin_to_libs}")
  # Only the run-time names: no development link libkiln.so that a compiler
  # could pick up.
  install(TARGETS ${ward_bundled_libs}
    LIBRARY DESTINATION ${WARD_PRIVATE_LIBDIR} NAMELINK_SKIP)
elseif(WARD_USE_SIMULATOR)
  message(WARNING "The facility simulator targets (ward_sim_kiln, ward_sim_ward) are missing: "
    "the installed wardctl will not find a facility")
endif()
# Against the installed facility the binary carries no run path: the system's
# own libkiln.so.1 and libward.so.0 are found by the dynamic loader.
install(TARGETS ${WARD_INSTALLED_TOOL} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# The state directory: the tool writes there as root and refuses a directory
# that belongs to someone else or that others may write, so it is made owned
# by the installing user (root) with mode 0700. It lives at its fixed path,
# not below the prefix. A Debian package leaves it out (it is the package's
# data, made and removed by its maintainer scripts, not a shipped file).
option(WARD_INSTALL_STATE_DIR "Create the state directory on install" ON)
if(WARD_INSTALL_STATE_DIR)
  install(CODE "
    set(ward_state_dir \"\$ENV{DESTDIR}${WARD_STATE_DIR}\")
    if(NOT IS_DIRECTORY \"\${ward_state_dir}\")
      message(STATUS \"Creating: \${ward_state_dir}\")
      file(MAKE_DIRECTORY \"\${ward_state_dir}\")
      file(CHMOD \"\${ward_state_dir}\" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    endif()
  ")
endif()
# What cmake --install takes: cmake --build build --target install-files
add_custom_target(install-files)
add_dependencies(install-files ${WARD_INSTALLED_TOOL})
if(WARD_USE_KERNEL AND TARGET pam_ward)
  add_dependencies(install-files pam_ward)
endif()
if(WARD_USE_KERNEL)
  add_dependencies(install-files wardctl-placer)
endif()

# Read by cpack before it builds the package.
if(CPACK_WORKBENCH_CROSSCOMPILING)
  # CPack's Debian generator runs whatever SHLIBDEPS_EXECUTABLE names.
  set(SHLIBDEPS_EXECUTABLE "${CPACK_WORKBENCH_SOURCE_DIR}/cmake/cross-shlibdeps")
  set(ENV{WORKBENCH_DEB_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
endif()

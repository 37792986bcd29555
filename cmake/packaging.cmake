# One Debian package of the workbench for the architecture being built for: the board's
# (arm64) when cross-building, the build machine's own otherwise. `cpack` in a build
# directory writes it into <build>/package/.

# Debian's name for the target architecture, from the compiler's GNU triplet.
execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t${CMAKE_CXX_LIBRARY_ARCHITECTURE}
                OUTPUT_VARIABLE WORKBENCH_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE arch_result)
if(NOT arch_result EQUAL 0 OR WORKBENCH_DEB_ARCH STREQUAL "")
  execute_process(COMMAND dpkg --print-architecture
                  OUTPUT_VARIABLE WORKBENCH_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME workbench)
set(CPACK_PACKAGE_VENDOR "Workbench maintainers")
set(CPACK_PACKAGE_CONTACT "Workbench maintainers <maintainers@users.noreply.c-seed-fb7e92c2.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Board bring-up workbench: SPI, GPIO and clock test programs")
set(CPACK_PACKAGE_DESCRIPTION
    "Small command-line programs for a Raspberry Pi-class board, each exercising one facility\n"
    "of the board: an MCP3564 converter reader and a pattern sender on /dev/spidev0.0, an LED\n"
    "blinker through wiringPi, two clock tickers, and the Module_1 object with its header.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${WORKBENCH_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_STRIP_FILES ON)

# Dependencies from the libraries the programs really link (dpkg-shlibdeps). A cross
# build resolves them in the cross toolchain's root, whose Debian packages describe the
# board's own libc6, libstdc++6 and libgcc-s1 (cross-shlibdeps drops their ":arm64").
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake")
set(CPACK_WORKBENCH_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_WORKBENCH_CROSSCOMPILING "${CMAKE_CROSSCOMPILING}")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${root}/lib")
  endforeach()
endif()

# Where led_blink links the real wiringPi, the package depends on the Debian package that
# installed it: dpkg-shlibdeps names it only if that package ships a shlibs file.
if(DEFINED WORKBENCH_GPIO_STANDIN AND NOT WORKBENCH_GPIO_STANDIN AND WIRINGPI_LIBRARY)
  file(REAL_PATH "${WIRINGPI_LIBRARY}" wiringpi_file)
  execute_process(COMMAND dpkg-query -S "${wiringpi_file}" OUTPUT_VARIABLE wiringpi_owner
                  ERROR_QUIET RESULT_VARIABLE owner_result)
  if(owner_result EQUAL 0)
    string(REGEX REPLACE "[:,].*" "" wiringpi_owner "${wiringpi_owner}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${wiringpi_owner}")
  else()
    message(WARNING "No Debian package owns ${wiringpi_file}: the workbench package "
                    "cannot name wiringPi among its dependencies")
  endif()
endif()

# Everything installed goes in, except the PC tools (the simulated board's launcher).
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
list(REMOVE_ITEM CPACK_COMPONENTS_ALL sim_board)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

include(CPack)

# The package test (label `package`): builds the package, then inspects it. A sanitizer
# build is never packaged.
if(BUILD_TESTING AND NOT WORKBENCH_SANITIZE)
  get_property(packaged_programs GLOBAL PROPERTY WORKBENCH_PACKAGED_PROGRAMS)
  # What the package holds besides the programs: Module_1's object and header for other
  # programs to link, and the wiringPi stand-in in a folder of the package's own.
  set(packaged_files)
  if(TARGET module_1_object)
    list(APPEND packaged_files /usr/lib/module_1_object.o /usr/include/Module_1.h)
  endif()
  if(TARGET wiringpi_standin)
    list(APPEND packaged_files /usr/lib/workbench/libwiringPi.so)
  endif()
  set(check_arguments --deb-dir "${CPACK_PACKAGE_DIRECTORY}" --arch "${WORKBENCH_DEB_ARCH}"
                      --version "${PROJECT_VERSION}")
  foreach(program IN LISTS packaged_programs)
    list(APPEND check_arguments --program ${program})
  endforeach()
  foreach(file IN LISTS packaged_files)
    list(APPEND check_arguments --file ${file})
  endforeach()
  if(NOT DEFINED WORKBENCH_GPIO_STANDIN)
    list(APPEND check_arguments --gpio none)
  elseif(WORKBENCH_GPIO_STANDIN)
    list(APPEND check_arguments --gpio standin)
  else()
    list(APPEND check_arguments --gpio real)
  endif()
  add_test(NAME package_build
           COMMAND "${CMAKE_CPACK_COMMAND}" --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
           WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
  add_test(NAME package_contents
           COMMAND "${PROJECT_SOURCE_DIR}/tests/package_test.sh" ${check_arguments})
  set_tests_properties(package_build PROPERTIES LABELS package FIXTURES_SETUP package)
  set_tests_properties(package_contents PROPERTIES LABELS package FIXTURES_REQUIRED package)
endif()

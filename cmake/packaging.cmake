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
# Lines of the long description fit 80 columns in the control file, as Debian's tools ask.
# It says what the package holds: led_blink's GPIO is the workbench's own backend on the
# kernel's GPIO character device, or the wiringPi installed where the tree was built.
if(WORKBENCH_GPIO_BACKEND)
  set(blinker_lines "through the kernel's GPIO character device (the workbench's own wiringPi\n"
                    "calls, in /usr/lib/workbench), ")
else()
  set(blinker_lines "through the installed wiringPi, ")
endif()
set(CPACK_PACKAGE_DESCRIPTION
    "Small command-line programs for a Raspberry Pi-class board, each exercising\n"
    "one facility of the board: adc_reader reads an MCP3564 converter and\n"
    "spi_sender sends a test pattern on /dev/spidev0.0, led_blink toggles GPIO 2\n"
    ${blinker_lines} "thread_ticker and poll_ticker print on the\n"
    "clock's periods. With them: the Module_1 object and its header, for other\n"
    "programs to link, and a manual page for each program.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${WORKBENCH_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_STRIP_FILES ON)

# What Debian asks of every package besides its files: the licence in the machine-readable
# copyright format, made from LICENSE, and the changelog, compressed as dpkg does it
# (gzip -9n: no name, no time stamp, so the same tree gives the same package).
set(package_doc_dir "${PROJECT_BINARY_DIR}/package-doc")
set(license_file "${PROJECT_SOURCE_DIR}/LICENSE")
set(changelog_file "${CMAKE_CURRENT_LIST_DIR}/deb/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${license_file}" "${changelog_file}")
file(READ "${license_file}" license_text)
if(NOT license_text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "${license_file} has no line \"Copyright (c) YEAR HOLDER\" "
                      "followed by the licence's text")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
# The text as a copyright paragraph: each line indented by one blank, blank lines as " .".
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " license_text " ${license_text}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/deb/copyright.in" "${package_doc_dir}/copyright" @ONLY)
execute_process(COMMAND gzip -9n -c "${changelog_file}"
                OUTPUT_FILE "${package_doc_dir}/changelog.gz" RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${changelog_file}")
endif()
install(FILES "${package_doc_dir}/copyright" "${package_doc_dir}/changelog.gz"
        DESTINATION share/doc/workbench)

# Dependencies from the libraries the programs really link, found by dpkg-shlibdeps once
# the package's files are staged (package_depends.cmake). A cross build resolves them in
# the cross toolchain's root, whose Debian packages describe the board's own libc6,
# libstdc++6 and libgcc-s1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/package_depends.cmake")
set(CPACK_WORKBENCH_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_WORKBENCH_SHLIBDEPS_DIRS)
if(CMAKE_CROSSCOMPILING)
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND CPACK_WORKBENCH_SHLIBDEPS_DIRS "${root}/lib")
  endforeach()
endif()

# Where led_blink links the real wiringPi, the package depends on the Debian package that
# installed it: dpkg-shlibdeps names it only if that package ships a shlibs file.
if(NOT WORKBENCH_GPIO_BACKEND)
  file(REAL_PATH "${WiringPi_LIBRARY}" wiringpi_file)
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

# Everything installed goes in, except the PC tools (the simulated board's launcher and
# wiringPi stand-in: they would pull umockdev and GLib onto a board whose programs open the
# real devices). The components are known once every install rule is: CPack is set up
# at the end of the top-level CMakeLists.txt.
macro(workbench_package)
  get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL sim_board)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  include(CPack)
endmacro()
cmake_language(DEFER CALL workbench_package)

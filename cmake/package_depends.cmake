# Run by cpack once the package's files are staged, before it writes the package: the
# Depends field from the libraries the packaged programs really link (dpkg-shlibdeps),
# joined to the dependencies known when configuring (CPACK_DEBIAN_PACKAGE_DEPENDS). Those
# ELF files also lose the compiler's .comment notes, as Debian's dh_strip removes them.
#
# cpack's own dpkg-shlibdeps run stays off: with it on, cpack also writes postinst and
# postrm scripts that call ldconfig for any library under usr/lib/, although the GPIO
# backend (libwiringPi.so) lives in usr/lib/workbench/, where the loader never looks
# (led_blink's run path finds it).

# What the loader links: ELF executables and shared objects (e_type 2 or 3, little-endian
# as on amd64 and arm64). The relocatable Module_1 object links nothing.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
string(REPEAT "." 24 ident_rest) # bytes 4 to 15 of the identification
set(linked)
foreach(file IN LISTS staged)
  file(READ "${file}" head LIMIT 18 HEX)
  if(head MATCHES "^7f454c46${ident_rest}0[23]00$")
    list(APPEND linked "${file}")
  endif()
endforeach()
if(NOT linked)
  return()
endif()
foreach(file IN LISTS linked)
  execute_process(COMMAND "${CPACK_WORKBENCH_OBJCOPY}" --remove-section=.comment "${file}"
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${CPACK_WORKBENCH_OBJCOPY} could not drop .comment of ${file}:\n${errors}")
  endif()
endforeach()

# dpkg-shlibdeps wants a debian/control where it runs, and DEBIAN/ above the programs to
# resolve $ORIGIN in a run path; neither goes into the package.
set(work "${CPACK_TEMPORARY_DIRECTORY}")
file(MAKE_DIRECTORY "${work}/debian" "${work}/DEBIAN")
file(WRITE "${work}/debian/control" "")
set(search_dirs)
foreach(dir IN LISTS CPACK_WORKBENCH_SHLIBDEPS_DIRS)
  list(APPEND search_dirs "-l${dir}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps ${search_dirs} --ignore-missing-info -O ${linked}
                WORKING_DIRECTORY "${work}"
                OUTPUT_VARIABLE shlibdeps RESULT_VARIABLE result ERROR_VARIABLE errors
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${work}/debian" "${work}/DEBIAN")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${linked}:\n${errors}")
endif()

string(REGEX REPLACE "^.*shlibs:Depends=" "" depends "${shlibdeps}")
# A cross toolchain's shlibs files name the board's libraries with an architecture
# qualifier ("libc6:arm64"); the package is of that architecture already, so it goes, as
# a native build would write it.
string(REGEX REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}([ ,]|$)" "\\1" depends "${depends}")
list(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ${depends})
list(REMOVE_ITEM CPACK_DEBIAN_PACKAGE_DEPENDS "")
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")

# FindWiringPi: the installed wiringPi library and its header.
#
# Result: WiringPi_FOUND, and when found the imported target wiringPi::wiringPi, with
# WiringPi_LIBRARY and WiringPi_INCLUDE_DIR (cache entries, WiringPi_ROOT to look elsewhere).
find_path(WiringPi_INCLUDE_DIR wiringPi.h)
find_library(WiringPi_LIBRARY wiringPi)
mark_as_advanced(WiringPi_INCLUDE_DIR WiringPi_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WiringPi REQUIRED_VARS WiringPi_LIBRARY WiringPi_INCLUDE_DIR)

if(WiringPi_FOUND AND NOT TARGET wiringPi::wiringPi)
  add_library(wiringPi::wiringPi UNKNOWN IMPORTED)
  set_target_properties(wiringPi::wiringPi PROPERTIES
    IMPORTED_LOCATION "${WiringPi_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WiringPi_INCLUDE_DIR}")
endif()

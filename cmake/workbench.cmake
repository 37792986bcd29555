# Settings shared by every target of the workbench, applied per target.

set(WORKBENCH_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)

# A compiler launcher (ccache) for the trees whose preset passes WORKBENCH_COMPILER_CACHE on
# (arm64, asan, tsan: CI builds them on its own machine, while build/dev is built in a bare
# root without one, and a launcher taken into its rules afterwards would make every target
# of it link again). A CMAKE_CXX_COMPILER_LAUNCHER of one's own, set or in the environment,
# reaches every tree as usual and comes first.
set(WORKBENCH_COMPILER_CACHE "" CACHE STRING "Compiler launcher when CMAKE_CXX_COMPILER_LAUNCHER names none")
if(WORKBENCH_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${WORKBENCH_COMPILER_CACHE}")
endif()

# Sanitizers for every target, such as "address,undefined" or "thread"; empty for none.
set(WORKBENCH_SANITIZE "" CACHE STRING "Sanitizers to build every target with")

# Link-time optimisation in the optimised builds (Release, RelWithDebInfo, MinSizeRel: the
# presets' and the package's), where the compiler supports it: a program's units, its
# static libraries among them, are optimised as one, so that the calls from layer to layer
# and the hardening's checks cost what they would in a single file. Debug builds and the
# sanitizers' builds, made to find faults rather than to run fast, leave it out, as they
# leave out the hardening. Whether the compiler supports it is found once per build tree.
option(WORKBENCH_LTO "Link-time optimisation in the optimised builds, where the compiler supports it" ON)
set(WORKBENCH_LTO_IN_USE OFF)
if(WORKBENCH_LTO AND NOT WORKBENCH_SANITIZE)
  if(NOT DEFINED CACHE{WORKBENCH_LTO_SUPPORTED})
    include(CheckIPOSupported)
    check_ipo_supported(RESULT lto_supported OUTPUT lto_output LANGUAGES CXX)
    set(WORKBENCH_LTO_SUPPORTED "${lto_supported}" CACHE INTERNAL "")
  endif()
  if(WORKBENCH_LTO_SUPPORTED)
    set(WORKBENCH_LTO_IN_USE ON)
    # GCC writes objects of the intermediate form alone by default; CMake asks for that
    # again with -fno-fat-lto-objects, which clang-tidy's compiler refuses wherever it
    # reads the compile commands. The objects are the same without it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(REMOVE_ITEM CMAKE_CXX_COMPILE_OPTIONS_IPO -fno-fat-lto-objects)
    endif()
  else()
    message(STATUS "No link-time optimisation: ${CMAKE_CXX_COMPILER} does not support it")
  endif()
endif()

# C++20, the warnings, the sanitizers or the hardening, and link-time optimisation on one
# target. TEST: a target that only the tests run (a test program, their support, a probe),
# built to build quickly: optimised for debugging (-Og), which halves the compiler's time on
# GoogleTest's expansions while keeping the warnings that need optimisation, and without
# link-time optimisation, which would make each test program's link generate the code of
# the support they share again. What the tests run, the programs, keeps both.
function(workbench_target target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TEST" "" "")
  if(ARG_TEST)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${WORKBENCH_WARNINGS})
  if(WORKBENCH_SANITIZE)
    set(flags -fsanitize=${WORKBENCH_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    target_link_options(${target} PRIVATE ${flags})
    # GCC's instrumentation makes -Wmaybe-uninitialized misfire inside the standard library
    # (<regex>); the uninstrumented dev build keeps the warning, as an error.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  else()
    # Debian's hardening (dpkg-buildflags): checked string and buffer calls, stack
    # protector, every symbol bound at load time. The sanitizers do their own checking.
    target_compile_options(${target} PRIVATE -fstack-protector-strong
                                             $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  endif()
  # An object library's objects are compiled to machine code, not to the compiler's
  # intermediate form: they may be delivered as they are (module_1_object).
  get_target_property(type ${target} TYPE)
  if(WORKBENCH_LTO_IN_USE AND NOT ARG_TEST AND NOT type STREQUAL "OBJECT_LIBRARY")
    set_target_properties(${target} PROPERTIES
      INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
      INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON
      INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
  endif()
endfunction()

# A library of the workbench's own units, of TYPE (STATIC, OBJECT, ...) from the sources
# that follow; its folder is its public include folder, and it has workbench_target's settings.
function(workbench_library target type)
  add_library(${target} ${type} ${ARGN})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  workbench_target(${target})
endfunction()

# A program of the workbench: built into <build>/bin and installed into bin/. Programs go
# into the package; a PC tool names its own install COMPONENT, which the package leaves out.
function(workbench_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "COMPONENT" "")
  workbench_target(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${WORKBENCH_BIN_DIR}")
  if(ARG_COMPONENT)
    install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT ${ARG_COMPONENT})
  else()
    install(TARGETS ${target} RUNTIME DESTINATION bin)
    set_property(GLOBAL APPEND PROPERTY WORKBENCH_PACKAGED_PROGRAMS ${target})
  endif()
endfunction()

# A program's run path, RPATH, relative to its folder ($ORIGIN/...): the installed one, and
# the build tree's too, whose bin/ and lib/ are laid out as the installed ones. A build
# tree's run path of its own would be absolute, and CMake would end it with a colon, the
# room it makes to rewrite it at install: an empty entry, which the loader takes as the
# current folder, so that a libc.so.6 there would be loaded into the program.
function(workbench_run_path target rpath)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# A preload library of the simulated board, OUTPUT_NAME, from the sources that follow: built
# for the programs' architecture into lib/workbench/sim_board beside their bin/, and
# installed there with the launcher, never packaged. Never built with a sanitizer: it is
# preloaded into any program, most of them built without one, where a sanitizer's runtime
# cannot come first.
function(workbench_board_library target output_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY "${WORKBENCH_LIB_DIR}/workbench/sim_board")
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${WORKBENCH_WARNINGS} -fno-exceptions -fno-rtti
                                           -fstack-protector-strong)
  target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  install(TARGETS ${target} LIBRARY DESTINATION lib/workbench/sim_board COMPONENT sim_board)
endfunction()

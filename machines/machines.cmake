# The emulated machines of machines/: the programs cross-built for arm64, on a real arm64
# kernel under qemu-system-aarch64 or in an arm64 userland under qemu-user. Their tests
# install emulators, add arm64 to dpkg's architectures, download Debian packages and run
# as root, so they are registered only with WORKBENCH_MACHINES (the dev preset's tree sets
# it), under their own label `machines`, which the dev test preset leaves out and the
# `machines` test preset alone runs.
option(WORKBENCH_MACHINES "Register the emulated machines' tests (machines/)" OFF)

# workbench_machine_run(NAME COMMAND ... [PROPERTIES ...]): the test NAME runs COMMAND,
# label machines, with the test PROPERTIES.
function(workbench_machine_run name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "COMMAND;PROPERTIES")
  if(WORKBENCH_MACHINES)
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS machines ${ARG_PROPERTIES})
  endif()
endfunction()

# The arm64 programs that every machine runs, with the machines' own guest programs, built
# once in the arm64 preset's tree before any machine starts (test arm64_programs, fixture
# arm64_programs), under the tree's lock (tools/common.sh), as the machines' scripts build
# it: the boots take them from there (--bin) and never build, so they run side by side.
set(WORKBENCH_ARM64_BIN "${PROJECT_SOURCE_DIR}/build/arm64/bin")
if(NOT CMAKE_CROSSCOMPILING)
  workbench_machine_run(arm64_programs
    COMMAND bash -c "source tools/common.sh && locked build/arm64 \"$1\" --workflow --preset arm64-build"
            arm64_programs "${CMAKE_COMMAND}"
    PROPERTIES FIXTURES_SETUP arm64_programs TIMEOUT 1800
               WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
endif()

# workbench_machine_test(NAME SOURCES ... [LIBRARIES ...] [MODELS MODEL...]): machines/NAME/NAME
# installs, fetches and makes what its boot needs (test NAME_prepare; the machines share one
# cache and apt, so one such set-up at a time: lock machine_setup), boots once (test
# NAME_boot, results in <build>/machine-results/NAME), then the test program NAME_test,
# built from SOURCES, judges the results; it finds them in WORKBENCH_MACHINE_RESULTS and the
# machine's folder in WORKBENCH_MACHINE_DIR. Label machines. Without WORKBENCH_MACHINES the
# test program is built (it compiles and is analysed with the rest) but nothing is
# registered.
# With MODELS, each model is a machine of its own, machines/NAME/NAMEMODEL (tests
# NAMEMODEL_prepare and NAMEMODEL_boot, results in <build>/machine-results/NAMEMODEL,
# WORKBENCH_MACHINE_RESULTS their parent), and the one program NAME_test judges them all:
# the cases whose names hold NAMEMODEL need that model's boot alone.
function(workbench_machine_test machine)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES;MODELS")
  set(dir "${PROJECT_SOURCE_DIR}/machines/${machine}")
  set(results "${PROJECT_BINARY_DIR}/machine-results")
  set(boots ${machine})
  if(ARG_MODELS)
    list(TRANSFORM ARG_MODELS PREPEND ${machine} OUTPUT_VARIABLE boots)
  else()
    string(APPEND results "/${machine}")
  endif()
  foreach(boot IN LISTS boots)
    if(ARG_MODELS)
      set(boot_results "${results}/${boot}")
    else()
      set(boot_results "${results}")
    endif()
    workbench_machine_run(${boot}_prepare COMMAND "${dir}/${boot}" prepare
      PROPERTIES FIXTURES_SETUP ${boot}_prepared TIMEOUT 1800 RESOURCE_LOCK machine_setup)
    workbench_machine_run(${boot}_boot
      COMMAND "${dir}/${boot}" --out "${boot_results}" --bin "${WORKBENCH_ARM64_BIN}" run
      PROPERTIES FIXTURES_SETUP ${boot}_results TIMEOUT 1800)
    if(WORKBENCH_MACHINES)
      set_tests_properties(${boot}_boot PROPERTIES
        FIXTURES_REQUIRED "arm64_programs;${boot}_prepared")
    endif()
  endforeach()
  if(WORKBENCH_MACHINES AND NOT ARG_MODELS)
    set(register PROPERTIES FIXTURES_REQUIRED ${machine}_results)
  else()
    set(register UNREGISTERED)
  endif()
  workbench_test(${machine}_test LABEL machines SOURCES ${ARG_SOURCES}
    LIBRARIES ${ARG_LIBRARIES} ${register})
  if(WORKBENCH_MACHINES AND ARG_MODELS)
    foreach(boot IN LISTS boots)
      gtest_discover_tests(${machine}_test TEST_FILTER "*${boot}*" DISCOVERY_TIMEOUT 30
        PROPERTIES LABELS machines FIXTURES_REQUIRED ${boot}_results)
    endforeach()
  endif()
  # Inside the build tree and the checkout: an absolute path in a definition would make every
  # clone compile the test program anew rather than take its object from a compiler cache.
  file(RELATIVE_PATH results_in_tree "${PROJECT_BINARY_DIR}" "${results}")
  file(RELATIVE_PATH dir_in_checkout "${PROJECT_SOURCE_DIR}" "${dir}")
  target_compile_definitions(${machine}_test PRIVATE
    WORKBENCH_MACHINE_RESULTS="${results_in_tree}" WORKBENCH_MACHINE_DIR="${dir_in_checkout}")
endfunction()

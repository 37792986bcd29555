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
  if(ARG_MODELS)
    set(each_boot EACH_BOOT)
  endif()
  workbench_machine_judge(${machine} "${results}" ${each_boot} BOOTS ${boots}
    SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
endfunction()

# workbench_machine_judge(NAME RESULTS [EACH_BOOT] BOOTS BOOT... [WORDS WORD...] SOURCES ...
# LIBRARIES ...): the test program NAME_test, built from SOURCES, that judges the results of
# machines/NAME's runs (RESULTS, WORKBENCH_MACHINE_RESULTS; machines/NAME,
# WORKBENCH_MACHINE_DIR), each case after the run it needs: every run BOOT's (fixture
# BOOT_results), or with EACH_BOOT, the cases whose names hold BOOT (or the WORD in BOOT's
# place) that run's alone, and those whose names hold none no run.
function(workbench_machine_judge machine results)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "EACH_BOOT" "" "BOOTS;WORDS;SOURCES;LIBRARIES")
  if(NOT ARG_WORDS)
    set(ARG_WORDS ${ARG_BOOTS})
  endif()
  if(WORKBENCH_MACHINES AND NOT ARG_EACH_BOOT)
    list(TRANSFORM ARG_BOOTS APPEND _results OUTPUT_VARIABLE fixtures)
    set(register PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  else()
    set(register UNREGISTERED)
  endif()
  # The judge lives beside its machine: machines/NAME/NAME_test.cpp.
  list(TRANSFORM ARG_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/machines/${machine}/")
  workbench_test(${machine}_test LABEL machines SOURCES ${ARG_SOURCES}
    LIBRARIES ${ARG_LIBRARIES} ${register})
  if(WORKBENCH_MACHINES AND ARG_EACH_BOOT)
    foreach(boot word IN ZIP_LISTS ARG_BOOTS ARG_WORDS)
      # Each case by its own name, as in workbench_test (NO_PRETTY_VALUES).
      gtest_discover_tests(${machine}_test TEST_FILTER "*${word}*" DISCOVERY_TIMEOUT 30
        NO_PRETTY_VALUES PROPERTIES LABELS machines FIXTURES_REQUIRED ${boot}_results)
    endforeach()
    # The cases that hold no word: the support's own, which need no run.
    list(TRANSFORM ARG_WORDS PREPEND "*" OUTPUT_VARIABLE words)
    list(TRANSFORM words APPEND "*")
    list(JOIN words ":" words)
    gtest_discover_tests(${machine}_test TEST_FILTER "-${words}" DISCOVERY_TIMEOUT 30
      NO_PRETTY_VALUES PROPERTIES LABELS machines)
  endif()
  # Inside the build tree and the checkout: an absolute path in a definition would make every
  # clone compile the test program anew rather than take its object from a compiler cache.
  file(RELATIVE_PATH results_in_tree "${PROJECT_BINARY_DIR}" "${results}")
  target_compile_definitions(${machine}_test PRIVATE
    WORKBENCH_MACHINE_RESULTS="${results_in_tree}" WORKBENCH_MACHINE_DIR="machines/${machine}")
endfunction()

# workbench_userland_test(SUITES SUITE... SOURCES ... LIBRARIES ...): the arm64 package in an
# arm64 Debian userland of each SUITE under qemu-user (machines/arm64_userland/arm64_userland
# --suite SUITE). Its set-up (test arm64_userland_SUITE_prepare: the tools, the package
# packed from the arm64 tree that test arm64_programs built, the emulator registered with
# the kernel, the userland made once and cached) installs packages, so it holds the lock
# machine_setup; the run (test arm64_userland_SUITE: the package installed, its programs run
# in the scenarios, the package's checks, the package purged; results in
# <build>/machine-results/arm64_userland_SUITE) installs and makes nothing but in its own
# userland, so the runs go beside each other and the boots. The test program
# arm64_userland_test, built from SOURCES, judges the programs' runs: the cases whose names
# hold SUITE need that run alone. Each set-up and run skips (status 77) where the kernel
# refuses binfmt_misc; a run also where the package was built on a later release than the
# userland's (Debian 13's package in Debian 12's userland). The README's build on the board in the arm64 Debian 13 userland
# (test arm64_userland_trixie_board_build, results in build/arm64-userland-board) is slow
# (the compiler under qemu-user), so it has label board_build, which no preset's suite
# takes: ctest --test-dir build/dev -L board_build.
function(workbench_userland_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "SUITES;SOURCES;LIBRARIES")
  set(machine arm64_userland)
  set(script "${PROJECT_SOURCE_DIR}/machines/${machine}/${machine}")
  set(results "${PROJECT_BINARY_DIR}/machine-results")
  set(deb "${PROJECT_SOURCE_DIR}/build/arm64/package/workbench_${PROJECT_VERSION}_arm64.deb")
  set(boots "")
  foreach(suite IN LISTS ARG_SUITES)
    set(boot ${machine}_${suite})
    list(APPEND boots ${boot})
    set(out --suite ${suite} --out "${results}/${boot}")
    workbench_machine_run(${boot}_prepare COMMAND "${script}" ${out} prepare
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 FIXTURES_REQUIRED arm64_programs
                 FIXTURES_SETUP ${boot}_prepared RESOURCE_LOCK machine_setup)
    workbench_machine_run(${boot} COMMAND "${script}" ${out} --deb "${deb}" run
      PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600 FIXTURES_REQUIRED ${boot}_prepared
                 FIXTURES_SETUP ${boot}_results)
  endforeach()
  if(WORKBENCH_MACHINES)
    add_test(NAME ${machine}_trixie_board_build COMMAND "${script}" --suite trixie
             --out "${PROJECT_SOURCE_DIR}/build/arm64-userland-board" build-on-board)
    set_tests_properties(${machine}_trixie_board_build PROPERTIES
      LABELS board_build TIMEOUT 5400 SKIP_RETURN_CODE 77 RESOURCE_LOCK machine_setup)
  endif()
  workbench_machine_judge(${machine} "${results}" EACH_BOOT BOOTS ${boots} WORDS ${ARG_SUITES}
    SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
endfunction()

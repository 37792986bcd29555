// Where the programs under test live, and the preload libraries the tests give them.
// Each setting can be changed from the environment, so the same suite runs against
// programs built elsewhere (for another architecture, under an emulator); the native
// build is the default. The board's own settings (launcher prefix, umockdev's preload)
// are in sim_board's Environment.h.
#pragma once

#include <string>

namespace test_support {

// WORKBENCH_BIN_DIR: the directory holding the built programs.
std::string program_dir();

// Full path of one program of the workbench.
std::string program_path(const std::string& name);

// A program of this build tree's bin folder, built for this machine, whatever
// WORKBENCH_BIN_DIR says: the launcher, which runs here even for another architecture's
// programs.
std::string native_program_path(const std::string& name);

// A file of this build tree, or of the checkout it was configured from, by its path inside
// it ("lib/module_1_object.o", "machines/spi_box"). The test programs name such files
// through these rather than by a path of their own: a clone elsewhere then compiles them
// to the same object.
std::string build_tree_path(const std::string& relative);
std::string checkout_path(const std::string& relative);

// One of the simulated board's preload libraries (file, such as
// sim_board::fortified_io_file) built with the programs of bin_dir (by default those under
// test), for their architecture.
std::string board_library(const std::string& file, const std::string& bin_dir = program_dir());

// The board's fortified reads for the programs under test: what Spi_board::environment
// preloads before umockdev's.
std::string fortified_io_library();

// WORKBENCH_SEAM_DIR: the folder of the seams built for the programs' architecture;
// full path of one of them.
std::string seam_path(const std::string& file_name);

// NAME=value with option added to the value NAME already has here, if any, such as a
// sanitizer's option: NAME=old:option.
std::string with_option(const char* name, const std::string& option);

// WORKBENCH_FAKETIME: libfaketime's preload library, which moves a program's clock;
// empty when it was not found.
std::string faketime_library();

// For a test's SetUp, with why a tool the test needs cannot be used here (empty when it
// can): the test is skipped with that reason, or fails where the build requires every
// tool the tests use (WORKBENCH_REQUIRE_TESTS), so that a machine missing one never
// passes. Either way the test's body does not run.
void need_tool(const std::string& missing);

} // namespace test_support

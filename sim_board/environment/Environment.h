// What the simulated board takes from the environment, and the environment it hands to a
// program. Each setting can be changed from the environment, so that the same board runs
// programs built elsewhere (for another architecture, under an emulator).
#pragma once

#include <string>
#include <vector>

namespace sim_board {

// The value of the environment variable name, or fallback when it is unset or empty.
std::string setting(const char* name, const std::string& fallback);

// The folder for temporary files, the testbed's among them: TMPDIR, or /tmp when it is
// unset or empty, as umockdev reads it.
std::string temporary_dir();

// WORKBENCH_LAUNCHER: words put before the program, such as an emulator or a checker;
// empty by default.
std::vector<std::string> launcher_prefix();

// WORKBENCH_PRELOAD: umockdev's preload library that the programs run under.
std::string preload_library();

// WORKBENCH_PRELOAD_VAR: LD_PRELOAD by default; with QEMU_SET_ENV the library is handed
// to the emulated program only ("QEMU_SET_ENV=LD_PRELOAD=..."), not to the emulator.
std::string preload_assignment();

// The same assignment for other preload libraries, such as a seam, in the order given.
std::string preload_assignment(const std::string& library);
std::string preload_assignment(const std::vector<std::string>& libraries);

// A path of library that the dynamic loader takes whole in LD_PRELOAD: library itself, or,
// when its path holds a character at which LD_PRELOAD (blanks, colons) or QEMU_SET_ENV
// (commas) is split, a symbolic link to it in a folder of this user's own whose path holds
// none (WORKBENCH_LOADER_DIR, by default workbench-loader-UID under /tmp), named after a
// hash of library's path. Throws when that folder is not this user's alone.
std::string loader_path(const std::string& library);

// NAME=value for the program itself, handed over the same way as the preload: as it is,
// or inside QEMU_SET_ENV ("QEMU_SET_ENV=NAME=value"), which environment_with joins into
// the one list qemu-user takes.
std::string program_assignment(const std::string& name, const std::string& value);

// The folder of the wiringPi stand-in and of the board's preload libraries:
// lib/workbench/sim_board beside the programs' folder bin_dir, in the build tree and
// installed. Put first in LD_LIBRARY_PATH, it gives led_blink the stand-in in place of the
// GPIO backend.
std::string gpio_standin_dir(const std::string& bin_dir);

// The board's preload libraries in that folder: the board's files (fortified_io/: a
// node's open file as the program's own descriptor, and the fortified reads), for every
// program, and the line library of the GPIO chips (gpio_lines/).
inline constexpr const char* fortified_io_file = "libsim_board_fortified_io.so";
inline constexpr const char* gpio_lines_file = "libsim_board_gpio_lines.so";

// This process's environment with the NAME=value entries of extra put over it; the
// QEMU_SET_ENV entries of extra are joined into one comma-separated list.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);

// The board's entries of environment, with the caller's own LD_PRELOAD and LD_LIBRARY_PATH
// (this process's) kept after the board's value of each: a program on the board still
// loads what its caller asked for. Entries for qemu-user (QEMU_SET_ENV) are left as they
// are, since the caller's values are the host's.
std::vector<std::string> keeping_callers_paths(std::vector<std::string> environment);

// The argv or envp form of strings: their characters, then a null pointer. The pointers
// stay valid while strings is neither changed nor destroyed.
std::vector<char*> pointers(std::vector<std::string>& strings);

} // namespace sim_board

// Where the programs under test live and how they are started. Each setting can be
// changed from the environment, so the same suite runs against programs built elsewhere
// (for another architecture, under an emulator); the native build is the default.
#pragma once

#include <string>
#include <vector>

namespace sim_board {

// WORKBENCH_BIN_DIR: the directory holding the built programs.
std::string program_dir();

// Full path of one program of the workbench.
std::string program_path(const std::string& name);

// WORKBENCH_LAUNCHER: words put before the program, such as an emulator; empty by default.
std::vector<std::string> launcher_prefix();

// WORKBENCH_PRELOAD: umockdev's preload library that the programs run under.
std::string preload_library();

// WORKBENCH_PRELOAD_VAR: LD_PRELOAD by default; with QEMU_SET_ENV the library is handed
// to the emulated program only ("QEMU_SET_ENV=LD_PRELOAD=..."), not to the emulator.
std::string preload_assignment();

// The same assignment for another preload library, such as a seam.
std::string preload_assignment(const std::string& library);

// WORKBENCH_SEAM_DIR: the folder of the seams built for the programs' architecture;
// full path of one of them.
std::string seam_path(const std::string& file_name);

// WORKBENCH_FAKETIME: libfaketime's preload library, which moves a program's clock;
// empty when it was not found.
std::string faketime_library();

} // namespace sim_board

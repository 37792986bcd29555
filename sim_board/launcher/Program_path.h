// The program a word of the launcher's command line names, found as a shell finds it, with
// the workbench's own programs first: a path (a word with a '/', and "." or ".."), or a
// name: first a program of the workbench beside the launcher, then on PATH (the system's
// default path when PATH is unset; an empty entry is the current folder).
#pragma once

#include <optional>
#include <string>

namespace sim_board {

// The folder of this launcher, where the workbench's programs sit, in the build tree and
// once installed ("." when it cannot be told).
std::string launcher_dir();

// A word that names no program that can be started, and why.
struct No_program {
    std::string word;
    std::string why;
};

// The path of the program word names, as above. Throws No_program.
std::string find_program(const std::string& word);

// Why the board's preload would never reach program (a path that find_program gave), so
// that it would open the host's devices while the launcher says the board is simulated: the
// file the kernel runs for it (the program, or the interpreter of its "#!" line, followed
// as the kernel follows it) is statically linked, so no loader reads LD_PRELOAD; or,
// started as it is (no launcher prefix), it is set-user-ID or set-group-ID to another user
// than this process's, which makes the loader leave LD_PRELOAD out. Nothing when the
// preload reaches it, or when the file cannot be read (its exec then says why).
std::optional<std::string> out_of_reach(const std::string& program);

} // namespace sim_board

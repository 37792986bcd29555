// The program a word of the launcher's command line names, found as a shell finds it, with
// the workbench's own programs first: a path (a word with a '/', and "." or ".."), or a
// name: first a program of the workbench beside the launcher, then on PATH (the system's
// default path when PATH is unset; an empty entry is the current folder).
#pragma once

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

} // namespace sim_board

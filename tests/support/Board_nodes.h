// The simulated board's nodes that a process holds open, seen from outside it, as the tests
// that judge what a program holds need them.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>

namespace test_support {

// One entry a descriptor of process pid that is open on a node of the board, by the node's
// name ("gpiochip1", "spidev0.0"). A board node's open file is a socket bound to a name
// that says its node (sim_board/fortified_io/Board_file.h), which the kernel lists in
// /proc/net/unix under the socket's inode; a descriptor of a node's plain file in the
// testbed (.../dev/NAME) counts too.
std::multiset<std::string> board_nodes_held(pid_t pid);

} // namespace test_support

// How a program's descriptor of a node of the simulated board is made and recognised, for
// the board's preload libraries (the board's files, board_open.cpp; the line library,
// gpio_lines/).
//
// An open file of a board node (/dev/spidev0.0, /dev/gpiochipN: a node of the testbed
// with a handler attached, so with a socket in the testbed's ioctl/ folder) is one stream
// socket connected to that handler, and that socket is the descriptor the program gets.
// So the kernel keeps the open file as it keeps any: dup, dup2, dup3, F_DUPFD, fork, exec
// (with close-on-exec as asked) and close_range copy and close it, and the handler's
// connection ends exactly when the last descriptor of the open file goes, wherever it
// went. Before it connects, the socket is bound to a name of the abstract namespace that
// says what the open file is: "sim_board:MODE:NODE:ID", MODE r, w or b (O_RDONLY,
// O_WRONLY, O_RDWR), NODE the node's /dev path, ID a number no other open file of a
// living program has (the opening process's pid and a count). Any process that holds the
// descriptor, also after an exec, reads the name back with getsockname.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace sim_board::board_file {

inline constexpr char prefix[] = "sim_board:";
inline constexpr std::size_t prefix_length = sizeof prefix - 1;

struct Open_file {
    int access = O_RDWR; // O_RDONLY, O_WRONLY or O_RDWR, as it was opened
    char node[64] = {};  // "/dev/spidev0.0"
    char id[40] = {};    // unique among the open files of living programs
};

inline char mode_letter(int access)
{
    return access == O_RDONLY ? 'r' : access == O_WRONLY ? 'w' : 'b';
}

// Whether fd is a descriptor of a board node's open file, and which: a socket bound to a
// name of the form above. One system call; false for any other descriptor.
inline bool recognise(int fd, Open_file& file)
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    // The system call itself: nothing that another preload wraps.
    if (syscall(SYS_getsockname, fd, &address, &length) != 0 || address.sun_family != AF_UNIX ||
        length <= offsetof(sockaddr_un, sun_path) + 1 || address.sun_path[0] != '\0') {
        return false;
    }
    const char* name = address.sun_path + 1;
    const std::size_t size = length - offsetof(sockaddr_un, sun_path) - 1;
    if (size < prefix_length + 6 || std::memcmp(name, prefix, prefix_length) != 0 ||
        name[prefix_length + 1] != ':') {
        return false;
    }
    const char mode = name[prefix_length];
    file.access = mode == 'r' ? O_RDONLY : mode == 'w' ? O_WRONLY : O_RDWR;
    const char* node = name + prefix_length + 2;
    const char* end = name + size;
    const auto* colon =
        static_cast<const char*>(std::memchr(node, ':', static_cast<std::size_t>(end - node)));
    if (colon == nullptr) {
        return false;
    }
    const auto node_length = static_cast<std::size_t>(colon - node);
    const auto id_length = static_cast<std::size_t>(end - colon - 1);
    if (node_length >= sizeof file.node || id_length >= sizeof file.id) {
        return false;
    }
    std::memcpy(file.node, node, node_length);
    file.node[node_length] = '\0';
    std::memcpy(file.id, colon + 1, id_length);
    file.id[id_length] = '\0';
    return true;
}

} // namespace sim_board::board_file

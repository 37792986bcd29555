// How a line request granted by a simulated GPIO chip gets its own descriptor in the
// program. The kernel hands back a new descriptor for each request; umockdev passes only
// the ioctls of a node the program opened itself to the chip's handler. So the chip
// answers a granted request with a token in its fd field (never a descriptor: below -1),
// and the line library preloaded into the program (gpio_lines.cpp) opens the chip's node
// once more, claims the request with the token on that new descriptor and puts the
// descriptor in the field. From then on the new descriptor is the line: its ioctls are
// the line's, and closing it releases the line.
#pragma once

#include <linux/ioctl.h>
#include <linux/types.h>

namespace sim_board {

// Requests of the simulated board's own, in the GPIO character device's number space but
// past the kernel's: a real chip refuses them (EINVAL). Claim and drop, on the new line
// descriptor and on the chip's, take the token. The claim's pid, when above 0, frees the
// line once that program has ended; the line library gives 0, since the line's open file
// (its connection to the chip, Board_file.h) lasts exactly as long as some process holds
// a descriptor of it, also after a fork. Release, on the line's descriptor just before the
// program closes the last descriptor of it, takes nothing: the line is free once close
// returns, as the kernel frees it.
struct Gpio_line_claim {
    __u32 id;
    __s32 pid;
};
inline constexpr unsigned long gpio_claim_line = _IOW(0xB4, 0xE0, Gpio_line_claim);
inline constexpr unsigned long gpio_drop_line = _IOW(0xB4, 0xE1, __u32);
inline constexpr unsigned long gpio_release_line = _IO(0xB4, 0xE2);

// The events of a descriptor (a line's edges, a chip's line information changes) reach the
// program as the kernel's do, by read and poll on the descriptor: the line library makes a
// pipe and hands its write end to the board with this request on the descriptor (the
// board opens it as /proc/PID/fd/FD), then puts the pipe's read end on the descriptor's
// number. The board writes each event into the pipe as the kernel's record.
struct Gpio_event_pipe {
    __s32 pid;
    __s32 fd;
};
inline constexpr unsigned long gpio_event_pipe = _IOW(0xB4, 0xE3, Gpio_event_pipe);

// The token of request number `id` (from 0) in the fd field, and back.
constexpr __s32 gpio_line_token(__u32 id)
{
    return -2 - static_cast<__s32>(id);
}
constexpr bool is_gpio_line_token(__s32 fd)
{
    return fd <= -2;
}
constexpr __u32 gpio_line_request_id(__s32 token)
{
    return static_cast<__u32>(-2 - token);
}

} // namespace sim_board

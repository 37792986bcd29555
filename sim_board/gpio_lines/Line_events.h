// The events of the simulated chips' descriptors, as the line library makes them reach the
// program (line_events.cpp): a line request's edges, a chip descriptor's line information
// changes. The descriptor stays the board's open file (Board_file.h); the events come
// through a pipe of this process whose write end the board holds (Gpio_line_claim.h), and
// read, poll and select of the descriptor (also ppoll, pselect, and their fortified
// forms) are read, poll and select of the pipe's read end, so that a program reads and
// waits on its descriptor as on the kernel's (Python's libgpiod 2 binding waits with
// select). Not followed: epoll, and a descriptor handed over by an exec.
#pragma once

namespace sim_board::line_events {

// The board's events of board descriptor fd reach it from now on; nothing when they do
// already, or when the board does not take the pipe.
void take(int fd);

// The events of fd's open file reach it no more (its line released), their pipe closed.
void drop(int fd);

} // namespace sim_board::line_events

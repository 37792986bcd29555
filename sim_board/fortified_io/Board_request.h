// One request of a program on an open file of a board node (Board_file.h), carried to the
// node's handler in umockdev's own wire format, as umockdev's preload carries it: the
// request, then the handler's reads and writes of the program's memory, then its answer.
//
// What it does beyond umockdev's preload:
// - Any number of processes may share the open file (forked, or given it at an exec):
//   one request at a time goes over its connection (a lock on the socket, each process
//   its own, and a lock in the process for its threads), so that neither side ever reads
//   another's message.
// - A bad pointer is the kernel's EFAULT, never an abort: the memory the kernel reads
//   before it acts (an ioctl's argument that the request writes, a message's transfers
//   and their tx_buf, write()'s buffer) is checked first and the request refused without
//   reaching the board; memory the board writes (an ioctl's argument that the request
//   reads, rx_buf, read()'s buffer) is checked as it is written, and when it is not
//   writable the request has reached the board (as the kernel's transfer has reached
//   the bus) and fails with EFAULT. Unreadable memory that the handler asks for anyway
//   is given as zeros, and fails the request so.
// - A handler that leaves a request to the "real" call (umockdev's fallback to the node's
//   plain file) gets ENOTTY for an ioctl and EINVAL for a read or write, as from a driver
//   without them; a board that has gone (its launcher ended) answers ENODEV (ESHUTDOWN
//   for spidev, as the kernel's spidev once its device is gone), without a message.
// - Signals are held while the request is under way, as umockdev holds them.
#pragma once

#include "Board_file.h"

#include <cstddef>

namespace sim_board::board_file {

enum class Request_kind : unsigned long { ioctl = 1, read = 7, write = 8 };

// The request on fd (an open file of file.node): an ioctl (first: its number, second: its
// argument), or a read or write (first: the buffer, second: the count). The call's
// result, with errno set when it is -1.
long request(int fd, const Open_file& file, Request_kind kind, unsigned long first,
             unsigned long second);

} // namespace sim_board::board_file

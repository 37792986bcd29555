// What both SPI programs do around their bus work: the device never takes a standard
// descriptor, the output leaves in whole lines (line_output) and ends the program when it
// cannot be written, and a stop signal ends it after the line in hand, or a second later
// whatever it is blocked in. The unit keeps the device's descriptor.
#pragma once

#include "Line_output.h"

#include <cstddef>

// Everything before the bus work, in this order:
// - /dev/null, opened read-only, on each of descriptors 0, 1 and 2 that is closed, so that
//   the device takes none of them; a write there fails with EBADF, as it would have on the
//   closed descriptor (without /dev/null: a message and status 1);
// - SIGINT, SIGTERM and SIGHUP caught, each unless it was ignored at start (under nohup
//   SIGHUP stays ignored); they only note the stop, for stop_if_signalled, and system
//   calls they interrupt resume. A second after the first of them the program ends by it
//   wherever it is, so a reader that stopped reading cannot hold it. SIGALRM serves that
//   second alone: before a stop it is ignored;
// - standard output set up at pace (start_line_output);
// - /dev/spidev0.0 opened for reading and writing and configured (configure_spi); on
//   failure the message, the device closed if it was opened, status 1.
// Returns the device's descriptor, for the transfers.
int start_spi_program(Line_pace pace, std::size_t longest_line = 0);

// After a failure already reported: the lines printed so far sent, the device closed,
// status 1.
[[noreturn]] void close_and_fail();

// Between two cycles, after a stop signal: sends the lines waiting, closes the device and
// ends by that signal; when the lines cannot be written, ends as check_output does.
void stop_if_signalled();

// After each line printed: sends the lines when they are due. When standard output has
// failed (full disk, closed descriptor, broken pipe): one message with the system's error
// text, the device closed, status 1.
void check_output();

// What both SPI programs do around their bus work: the device never takes a standard
// descriptor, output that cannot be written ends the program, and a stop signal ends it
// after the line in hand, or a second later whatever it is blocked in.
#pragma once

// Puts /dev/null, opened read-only, on each of descriptors 0, 1 and 2 that is closed, so
// that the device opened next takes none of them; a write there fails with EBADF, as it
// would have on the closed descriptor. Without /dev/null: a message and status 1.
void hold_standard_descriptors();

// SIGINT, SIGTERM and SIGHUP only note the signal, for stop_if_signalled; interrupted
// system calls resume. A second after the first one, the program ends by it wherever it
// is, so a reader that stopped reading cannot hold it.
void catch_stop_signals();

// Opens /dev/spidev0.0 for reading and writing and configures it (configure_spi) for the
// caller, who owns the descriptor from then on. On failure: the message, the device closed
// if it was opened, status 1.
int open_spi_device();

// After a failure already reported: closes fd, status 1.
[[noreturn]] void close_and_fail(int fd);

// After a stop signal: flushes standard output, closes fd and ends by that signal; when
// the flush fails, ends as check_output does.
void stop_if_signalled(int fd);

// When standard output has failed (full disk, closed descriptor, broken pipe): one
// message with the system's error text, fd closed, status 1.
void check_output(int fd);

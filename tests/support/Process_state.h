// What /proc says of a running process, for the tests that wait for what a program does
// (its writes, its processor time, a signal taken) rather than for a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace test_support {

// The processor time that pid has used so far, its user and system time together: a program
// in a busy loop has gone round it for that long, however loaded the machine. Zero when pid
// is gone.
std::chrono::milliseconds processor_time(pid_t pid);

// Whether pid is asleep in a write to its descriptor fd: the pipe or socket there is full
// and nobody reads it. (Under qemu-user the emulator makes the program's write itself.)
bool blocked_writing(pid_t pid, int fd);

// Whether a thread of pid is asleep in a write to its descriptor fd, or in a wait for a
// descriptor to take one (poll, ppoll, select, pselect6): a program whose non-blocking
// output is full waits so.
bool waiting_to_write(pid_t pid, int fd);

// Whether process pid has ended: gone, or a zombie that its parent has not reaped yet.
bool has_ended(pid_t pid);

// The bytes pid has handed to write and its kin so far (/proc/PID/io's wchar), whatever
// they were written on: /dev/null too.
std::uint64_t bytes_written(pid_t pid);

// Whether signal sig is pending for pid, for the process or for its main thread: sent and
// not yet taken, neither handled nor discarded.
bool signal_pending(pid_t pid, int sig);

// The children of pid's main thread.
std::vector<pid_t> children_of(pid_t pid);

} // namespace test_support

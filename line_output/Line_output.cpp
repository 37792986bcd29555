#include "Line_output.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Twice what may ever wait, so that the C library never writes a full buffer on its
// own: every write is one of send_lines, which writes the text from the buffer's first
// byte, where the C library puts it, then empties the C library's buffer.
char buffer[2 * PIPE_BUF];
// How many bytes may still wait once a line is done.
std::size_t held_limit = 0;
bool regular_file = false;
bool appending = false;

// The most bytes one write may hold for the kernel to take it whole or not at all, so that
// whatever ends the program, what it wrote ends on a line end: PIPE_BUF for a pipe. A unix
// stream socket (systemd's journal gives one to a service) puts each write of up to about
// half its send buffer into one buffer of its own, which it takes whole once there is room:
// a quarter of the send buffer when that is less (4 KiB asked for gives 8 KiB, so 2 KiB).
// A TCP socket may split any write; smaller writes there only make a cut line rarer.
std::size_t whole_write_size(const struct stat& status)
{
    int send_buffer = 0;
    socklen_t length = sizeof send_buffer;
    if (!S_ISSOCK(status.st_mode) ||
        getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_SNDBUF, &send_buffer, &length) != 0 ||
        send_buffer <= 0) {
        return PIPE_BUF;
    }
    return std::min(std::size_t{PIPE_BUF}, static_cast<std::size_t>(send_buffer) / 4);
}

// The offset in the file where the next byte goes: its end when it is open for appending.
off_t write_position()
{
    if (appending) {
        struct stat status = {};
        return fstat(STDOUT_FILENO, &status) == 0 ? status.st_size : -1;
    }
    return lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

// A write of the held bytes failed after `before`: what it put in the file is cut back to
// its last line end. errno stays that of the failed write.
void cut_back(off_t before, std::size_t held)
{
    const int error = errno;
    const off_t after = write_position();
    if (after > before) {
        std::size_t whole = std::min(static_cast<std::size_t>(after - before), held);
        while (whole > 0 && buffer[whole - 1] != '\n') {
            --whole;
        }
        const off_t end = before + static_cast<off_t>(whole);
        if (ftruncate(STDOUT_FILENO, end) == 0 && !appending) {
            lseek(STDOUT_FILENO, end, SEEK_SET);
        }
    }
    errno = error;
}

// Writes size bytes of text, whole, waiting as long as the output cannot take them yet: a
// descriptor that a parent left non-blocking (O_NONBLOCK, which the whole open file
// shares) refuses a write with EAGAIN while the reader pauses, where a blocking one would
// wait in the write. A signal that interrupts the wait changes nothing (a stop signal's
// grace still ends the program wherever it is). Returns 0, or -1 with errno set.
int write_whole(const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, size);
        if (written > 0) {
            text += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Until the output takes a write again (or has failed: the write then says how).
            pollfd output = {.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
            while (poll(&output, 1, -1) < 0) {
                if (errno != EINTR) {
                    return -1;
                }
            }
        } else if (written < 0 && errno != EINTR) {
            return -1;
        }
    }
    return 0;
}
} // namespace

void start_line_output(Line_pace pace, std::size_t longest_line)
{
    // A file that reaches the process's size limit (ulimit -f, systemd's LimitFSIZE=) is a
    // disk that is full for this program: the write fails with EFBIG and the file is cut
    // back, instead of SIGXFSZ ending the program in the middle of a line.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    struct stat status = {};
    const bool known = fstat(STDOUT_FILENO, &status) == 0;
    regular_file = known && S_ISREG(status.st_mode);
    const std::size_t whole_write = known ? whole_write_size(status) : PIPE_BUF;
    const bool in_blocks =
        pace == Line_pace::blocks && longest_line < whole_write && isatty(STDOUT_FILENO) == 0;
    held_limit = in_blocks ? whole_write - longest_line : 0;

    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    appending = flags >= 0 && (flags & O_APPEND) != 0;
}

int line_done()
{
    return __fpending(stdout) > held_limit ? send_lines() : 0;
}

int send_lines()
{
    const std::size_t held = __fpending(stdout);
    if (held == 0) {
        return 0;
    }
    // Written here rather than by the C library, which drops what it holds when a write
    // fails, a refusal to wait (EAGAIN) included; its buffer is emptied once they have left
    // or failed, so that nothing is written twice, at exit neither.
    const off_t before = regular_file ? write_position() : -1;
    const int status = write_whole(buffer, held);
    const int error = errno;
    __fpurge(stdout);
    if (status == 0) {
        return 0;
    }
    if (before >= 0) {
        errno = error;
        cut_back(before, held);
    }
    errno = error;
    return -1;
}

void print_line(const char* line)
{
    if (std::puts(line) < 0 || line_done() != 0) {
        std::perror("Cannot write to standard output");
        std::exit(1);
    }
}

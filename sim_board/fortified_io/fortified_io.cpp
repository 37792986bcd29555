// The requests on a board descriptor (Board_file.h): ioctl(), read() and write() (readv()
// and writev() a buffer at a time) carried to the node's handler (Board_request.h); on any other
// descriptor, the next library's call (umockdev's, then the C library's), as the program made it.
//
// And the fortified reads. A program built with _FORTIFY_SOURCE (as Debian builds
// everything, python3 and its modules among them) reads into a buffer of a size the
// compiler knows through the C library's __read_chk, not read(). Here __read_chk checks as
// the C library's does, then calls read(), this library's: the board answers it. read() is
// the only call of the spidev interface that fortification turns into another (write(),
// ioctl() and close() stay as they are; pread() is not spidev's). Not fortified itself: it
// is the C library's side of fortification.
#undef _FORTIFY_SOURCE

#include "Board_request.h"

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>

namespace {

using sim_board::board_file::Open_file;
using sim_board::board_file::Request_kind;

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The requests the kernel answers for every open file alike, before its driver sees them.
bool for_every_file(unsigned long number)
{
    return number == FIOCLEX || number == FIONCLEX || number == FIONBIO || number == FIOASYNC;
}

// readv() or writev() of a board descriptor: read() or write() of each buffer in turn, as
// the kernel runs them for a driver without vectored calls (spidev, the GPIO chips): the
// bytes so far once one is short or fails, -1 when the first fails.
ssize_t each_buffer(int fd, const Open_file& file, Request_kind kind, const iovec* iov, int iovcnt)
{
    if (iovcnt < 0 || iovcnt > IOV_MAX) {
        errno = EINVAL;
        return -1;
    }
    ssize_t total = 0;
    for (int i = 0; i < iovcnt; ++i) {
        const long done = sim_board::board_file::request(
            fd, file, kind, reinterpret_cast<unsigned long>(iov[i].iov_base), iov[i].iov_len);
        if (done < 0) {
            return total > 0 ? total : -1;
        }
        total += done;
        if (static_cast<std::size_t>(done) < iov[i].iov_len) {
            break;
        }
    }
    return total;
}

} // namespace

// The C library's own names, which this library must define and call.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    // The kernel takes the request as 32 bits: a caller that handed it over sign-extended
    // (libgpiod 2 does, for the requests with bit 31 set) means the same request.
    const unsigned long kernel_request = static_cast<unsigned int>(request);
    Open_file file;
    if (for_every_file(kernel_request) || !sim_board::board_file::recognise(fd, file)) {
        using Ioctl = int (*)(int, unsigned long, ...);
        static const auto following = next<Ioctl>("ioctl");
        return following(fd, kernel_request, argument);
    }
    return static_cast<int>(sim_board::board_file::request(
        fd, file, Request_kind::ioctl, kernel_request, reinterpret_cast<unsigned long>(argument)));
}

ssize_t read(int fd, void* buf, std::size_t nbytes)
{
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        using Read = ssize_t (*)(int, void*, std::size_t);
        static const auto following = next<Read>("read");
        return following(fd, buf, nbytes);
    }
    return sim_board::board_file::request(fd, file, Request_kind::read,
                                          reinterpret_cast<unsigned long>(buf), nbytes);
}

ssize_t write(int fd, const void* buf, std::size_t n)
{
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        using Write = ssize_t (*)(int, const void*, std::size_t);
        static const auto following = next<Write>("write");
        return following(fd, buf, n);
    }
    return sim_board::board_file::request(fd, file, Request_kind::write,
                                          reinterpret_cast<unsigned long>(buf), n);
}

ssize_t readv(int fd, const iovec* iovec, int count)
{
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        using Readv = ssize_t (*)(int, const struct iovec*, int);
        static const auto following = next<Readv>("readv");
        return following(fd, iovec, count);
    }
    return each_buffer(fd, file, Request_kind::read, iovec, count);
}

ssize_t writev(int fd, const iovec* iovec, int count)
{
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        using Writev = ssize_t (*)(int, const struct iovec*, int);
        static const auto following = next<Writev>("writev");
        return following(fd, iovec, count);
    }
    return each_buffer(fd, file, Request_kind::write, iovec, count);
}

// The C library's report of a buffer overflow: it ends the program.
[[noreturn]] void __chk_fail();

// read(), with buflen the size of buf as the compiler knows it.
ssize_t __read_chk(int fd, void* buf, std::size_t nbytes, std::size_t buflen)
{
    if (nbytes > buflen) {
        __chk_fail();
    }
    return read(fd, buf, nbytes);
}

} // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

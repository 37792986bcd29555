// The fortified reads of the simulated board, preloaded into a program before umockdev's
// library. A program built with _FORTIFY_SOURCE (as Debian builds everything, python3 and
// its modules among them) reads into a buffer of a size the compiler knows through the C
// library's __read_chk, not read(); umockdev wraps read() alone, so such a read would reach
// the node's plain file instead of the board. Here __read_chk checks as the C library's
// does, then calls read(), which is umockdev's: the board answers it. read() is the only
// call of the spidev interface that fortification turns into another (write(), ioctl()
// and close() stay as they are; pread() is not spidev's). Not fortified itself: it is the
// C library's side of fortification.
#undef _FORTIFY_SOURCE

#include <unistd.h>

#include <cstddef>

// The C library's own names, which this library must define and call.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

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

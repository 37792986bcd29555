// fortified_read_probe COUNT: one read() of COUNT bytes from /dev/spidev0.0 into a buffer of
// 64 on the stack, built as Debian builds programs (-O2 -D_FORTIFY_SOURCE=2): a buffer of a
// size the compiler knows, a count it does not, so the read is the C library's __read_chk.
// Prints the bytes read in hexadecimal on one line; exits 0 when COUNT came, 1 otherwise,
// 2 when the device cannot be opened or COUNT is not a number. A COUNT past 64 is the
// C library's to refuse: it ends the program.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    std::size_t count = 0;
    const char* word = argc == 2 ? argv[1] : "";
    const char* end = word + std::strlen(word);
    if (argc != 2 || std::from_chars(word, end, count).ptr != end || word == end) {
        return 2;
    }
    const int fd = open("/dev/spidev0.0", O_RDWR);
    if (fd < 0) {
        return 2;
    }
    std::uint8_t buffer[64] = {};
    const ssize_t got = read(fd, buffer, count);
    const int error = errno;
    close(fd);
    if (got < 0) {
        std::printf("read: %s\n", std::strerror(error));
        return 1;
    }
    for (ssize_t i = 0; i < got; ++i) {
        std::printf(i == 0 ? "%02x" : " %02x", buffer[i]);
    }
    std::printf("\n");
    return static_cast<std::size_t>(got) == count ? 0 : 1;
}

// A device that costs nothing: preloaded into a program, it opens "/dev/spidev0.0" as an
// empty descriptor of its own and answers every SPI request on it at once, so that a
// benchmark sees the program's own cost and none of a driver's or a simulator's.
//
// FREE_SPIDEV_STOP_AFTER=N: with the Nth transfer the program is sent SIGTERM (after the
// transfer has been answered), so a run holds a known number of transfers.
// FREE_SPIDEV_CLOCK_OUT=PATH: the realtime clock in nanoseconds at each transfer is
// appended to PATH, one line each (a write call per transfer: for slow programs only).
#include "clock_ns.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
constexpr const char* device_path = "/dev/spidev0.0";

int device_fd = -1;
unsigned long transfers = 0;
unsigned long stop_after = 0;
int clock_fd = -1;

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int open_device()
{
    const char* stop = std::getenv("FREE_SPIDEV_STOP_AFTER");
    stop_after = stop != nullptr ? std::strtoul(stop, nullptr, 10) : 0;
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    if (const char* path = std::getenv("FREE_SPIDEV_CLOCK_OUT")) {
        clock_fd = real_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
    device_fd = real_open("/dev/null", O_RDWR);
    return device_fd;
}

void note_time()
{
    char line[32];
    const int size =
        std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(clock_ns()));
    [[maybe_unused]] ssize_t written = write(clock_fd, line, static_cast<std::size_t>(size));
}

// A converter reading near mid-scale that changes with every transfer, so that the
// printed lines keep a realistic length.
void answer(const spi_ioc_transfer& transfer)
{
    // The spidev record carries the buffer's address as an integer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* rx = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(transfer.rx_buf));
    if (rx == nullptr) {
        return;
    }
    const std::uint32_t value = 0x800000u + (transfers & 0xFFFFu);
    const std::uint8_t bytes[4] = {0x00, static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value)};
    std::memcpy(rx, bytes, transfer.len < 4 ? transfer.len : 4);
}
} // namespace

extern "C" {

// glibc's own parameter names are reserved identifiers, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int open(const char* path, int flags, ...)
{
    if (std::strcmp(path, device_path) == 0) {
        return open_device();
    }
    va_list args;
    va_start(args, flags);
    auto mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    static auto real_open = next<int (*)(const char*, int, ...)>("open");
    return real_open(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (fd != device_fd || device_fd < 0) {
        static auto real_ioctl = next<int (*)(int, unsigned long, ...)>("ioctl");
        return real_ioctl(fd, request, argument);
    }
    if (request == SPI_IOC_MESSAGE(1)) {
        if (clock_fd >= 0) {
            note_time();
        }
        answer(*static_cast<const spi_ioc_transfer*>(argument));
        if (++transfers == stop_after) {
            raise(SIGTERM);
        }
    }
    return 0; // mode, word size and speed are taken as they come
}
}

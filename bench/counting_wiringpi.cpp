// GPIO calls that cost next to nothing: preloaded into led_blink in place of the
// library's own, they only count the pin writes, so a benchmark sees the blinker's loop.
//
// COUNTING_WIRINGPI_TOGGLES=N: after N pin writes the results go to the file named by
// COUNTING_WIRINGPI_OUT and the program ends with status 0. The file holds N, then
// the monotonic clock in nanoseconds at the first and at the Nth write, as three
// 64-bit numbers. The clock is read at those two writes only.
#include "clock_ns.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {
std::uint64_t toggles = 0;
std::uint64_t wanted = 0;
std::uint64_t first_ns = 0;

[[noreturn]] void report_and_end()
{
    const std::uint64_t head[3] = {toggles, first_ns, clock_ns(CLOCK_MONOTONIC)};
    const char* path = std::getenv("COUNTING_WIRINGPI_OUT");
    int fd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    _exit(fd >= 0 && write(fd, head, sizeof head) == sizeof head ? 0 : 3);
}
} // namespace

extern "C" {

int wiringPiSetup()
{
    const char* count = std::getenv("COUNTING_WIRINGPI_TOGGLES");
    wanted = count != nullptr ? std::strtoull(count, nullptr, 10) : 0;
    return 0;
}

void pinMode(int /*pin*/, int /*mode*/) {}

void digitalWrite(int /*pin*/, int /*value*/)
{
    if (++toggles == 1) {
        first_ns = clock_ns(CLOCK_MONOTONIC);
    }
    if (toggles == wanted) {
        report_and_end();
    }
}
}

// GPIO calls that cost next to nothing: preloaded into led_blink in place of the
// library's own, they only count the pin writes, so a benchmark sees the blinker's loop.
//
// COUNTING_WIRINGPI_TOGGLES=N: after N pin writes the results go to the file named by
// COUNTING_WIRINGPI_OUT and the program ends with status 0. The file holds N, then
// the monotonic clock in nanoseconds at the first and at the Nth write, as three
// 64-bit numbers; with COUNTING_WIRINGPI_RECORD=1, the realtime clock reading in
// nanoseconds at every write follows them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {
std::uint64_t toggles = 0;
std::uint64_t wanted = 0;
bool recording = false;
std::uint64_t first_ns = 0;
std::vector<std::uint64_t> readings;

std::uint64_t now_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

[[noreturn]] void report_and_end()
{
    const std::uint64_t head[3] = {toggles, first_ns, now_ns(CLOCK_MONOTONIC)};
    const char* path = std::getenv("COUNTING_WIRINGPI_OUT");
    int fd = path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    bool written = fd >= 0 && write(fd, head, sizeof head) == sizeof head;
    const auto size = readings.size() * sizeof(std::uint64_t);
    written = written && write(fd, readings.data(), size) == static_cast<ssize_t>(size);
    _exit(written ? 0 : 3);
}
} // namespace

extern "C" {

int wiringPiSetup()
{
    const char* count = std::getenv("COUNTING_WIRINGPI_TOGGLES");
    wanted = count != nullptr ? std::strtoull(count, nullptr, 10) : 0;
    const char* record = std::getenv("COUNTING_WIRINGPI_RECORD");
    recording = record != nullptr && record[0] == '1';
    if (recording) {
        readings.reserve(wanted);
    }
    return 0;
}

void pinMode(int, int) {}

void digitalWrite(int, int)
{
    if (++toggles == 1) {
        first_ns = now_ns(CLOCK_MONOTONIC);
    }
    if (recording) {
        readings.push_back(now_ns(CLOCK_REALTIME));
    }
    if (toggles == wanted) {
        report_and_end();
    }
}
}

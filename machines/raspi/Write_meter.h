// Counts pin writes over a window of the monotonic clock and reports, once, how many
// were done and in how long: "WRITES SECONDS". The clock is read at the first write and
// then once every 256 writes, so the meter costs both loops that use it the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace raspi {

inline double monotonic_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The window in seconds: WRITE_METER_SECONDS, 2 when it is not set.
inline double window_from_environment()
{
    const char* seconds = std::getenv("WRITE_METER_SECONDS");
    return seconds != nullptr ? std::strtod(seconds, nullptr) : 2.0;
}

struct Write_meter {
    double window = 0; // seconds
    std::uint64_t writes = 0;
    double start = 0;
    bool reported = false;

    // Before a write: the window opens at the first one.
    void before_write()
    {
        if (start == 0) {
            start = monotonic_seconds();
        }
    }

    // After a write: true once the window has passed and the count went to out.
    bool after_write(std::FILE* out)
    {
        if (reported) {
            return true;
        }
        if (++writes % 256 != 0) {
            return false;
        }
        const double elapsed = monotonic_seconds() - start;
        if (elapsed < window) {
            return false;
        }
        std::fprintf(out, "%llu %.6f\n", static_cast<unsigned long long>(writes), elapsed);
        std::fflush(out);
        reported = true;
        return true;
    }
};

} // namespace raspi

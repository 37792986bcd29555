// One reading of a clock in nanoseconds (since the epoch for CLOCK_REALTIME), for the
// code that stamps events with it: the wiringPi stand-in's record and the launcher's
// captures, the tests, the benchmarks and the libraries they preload.
#pragma once

#include <cstdint>
#include <ctime>

inline std::uint64_t clock_ns(clockid_t clock = CLOCK_REALTIME)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

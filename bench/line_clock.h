// The file that line_clock fills in a program and the benchmark reads: a count, then one
// entry per printed line, the first one "start".
#pragma once

#include <cstdint>

inline constexpr std::uint64_t line_clock_capacity = 16384;

struct Line_clock_entry {
    std::uint64_t realtime_ns; // CLOCK_REALTIME when puts was called
    char text[24];             // the line's first characters, zero-terminated
};

struct Line_clock {
    std::uint64_t count; // entries taken; more than the capacity when some were dropped
    Line_clock_entry lines[line_clock_capacity];
};

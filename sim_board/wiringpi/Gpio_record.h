// What the wiringPi stand-in records of the calls it receives, shared by the stand-in
// that writes it and the tests that read it. The record is a file mapped into the
// program's memory, so every call is in it at once, even when the program is killed.
#pragma once

#include <cstdint>

namespace sim_board {

// SIM_BOARD_GPIO_RECORD=PATH: record the calls into PATH (created or emptied).
inline constexpr const char* gpio_record_variable = "SIM_BOARD_GPIO_RECORD";
// SIM_BOARD_GPIO_FAIL_SETUP=1: wiringPiSetup reports failure (-1).
inline constexpr const char* gpio_fail_setup_variable = "SIM_BOARD_GPIO_FAIL_SETUP";

// The one line written on standard error at wiringPiSetup.
inline constexpr const char* gpio_notice =
    "wiringPi stand-in: simulated GPIO, no hardware is driven\n";

enum class Gpio_function : std::uint32_t { setup = 1, pin_mode = 2, digital_write = 3 };

struct Gpio_call {
    Gpio_function function;
    std::int32_t pin;   // -1 for setup
    std::int32_t value; // the mode, the level, or what setup returned
    std::uint32_t reserved;
    std::uint64_t realtime_ns; // CLOCK_REALTIME on entry, in nanoseconds since the epoch
};

// Only the first calls are kept: enough to judge a program, small enough to stay cheap.
inline constexpr std::uint64_t gpio_record_capacity = 4096;

struct Gpio_record {
    std::uint64_t recorded; // entries of calls[] filled in, written after each entry
    Gpio_call calls[gpio_record_capacity];
};

} // namespace sim_board

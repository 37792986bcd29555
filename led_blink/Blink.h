// The blinker's clock and its toggle rule, apart from main so that a test can hand the
// rule clock readings of its own choosing.
#pragma once

#include <cstdint>

// The LED's pin, in wiringPi's own numbering.
inline constexpr int led_pin = 8;

// Clock reading at the last toggle.
extern std::uint64_t Prev_nano;
// Level last written to the pin: 0 or 1.
extern int ledState;

// The nanoseconds field of the realtime clock: 0 to 999999999, back towards 0 each second.
std::uint64_t get_time_nano_sec();

// Toggles the pin when the reading is 1000 or more past Prev_nano, or below it.
void toggle_when_due(std::uint64_t reading);

#include "Blink.h"

#include <wiringPi.h>

#include <ctime>

std::uint64_t Prev_nano = 0;
int ledState = 0;

namespace {
constexpr std::uint64_t interval = 1000;
}

std::uint64_t get_time_nano_sec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec);
}

void toggle_when_due(std::uint64_t reading)
{
    // Unsigned: a reading below Prev_nano, in a new second, makes a huge difference.
    if (reading - Prev_nano < interval) {
        return;
    }
    Prev_nano = reading;
    ledState = ledState == 0 ? 1 : 0;
    digitalWrite(led_pin, ledState);
}

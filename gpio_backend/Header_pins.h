// wiringPi's own pin numbers on the 40-pin header of every Raspberry Pi that has one, and
// the BCM GPIO behind each. The header's controller (pinctrl-bcm2835, pinctrl-bcm2711,
// pinctrl-rp1) numbers its lines by BCM GPIO, so the BCM number is the line offset.
#pragma once

#include <array>

namespace gpio_backend {

// BCM GPIO of each wiringPi pin from 0; -1 where wiringPi's number is not on the 40-pin
// header (17 to 20 were the P5 header of the oldest boards).
inline constexpr std::array<int, 32> bcm_of_wiring_pin = {
    17, 18, 27, 22, 23, 24, 25, 4,  // 0 to 7
    2,  3,  8,  7,  10, 9,  11, 14, // 8 to 15
    15, -1, -1, -1, -1, 5,  6,  13, // 16 to 23
    19, 26, 12, 16, 20, 21, 0,  1,  // 24 to 31
};

// The line offset of a wiringPi pin on the header's controller; -1 for a pin not on it.
constexpr int header_line(int wiring_pin)
{
    if (wiring_pin < 0 || wiring_pin >= static_cast<int>(bcm_of_wiring_pin.size())) {
        return -1;
    }
    return bcm_of_wiring_pin[static_cast<unsigned>(wiring_pin)];
}

} // namespace gpio_backend

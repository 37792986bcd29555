// The GPIO backend's own calls, in this process: wiringPi's pin numbering on the 40-pin
// header, and what pinMode and digitalWrite say when they cannot drive a pin. Nothing here
// needs a GPIO chip: every case is refused before one would be used. (The message of a
// write on a pin that is no output, and of a write the kernel refuses, are seen end to
// end in gpio_backend_test.)
#include "Cases.h"
#include "Header_pins.h"
#include "Texts.h"
#include "wiringPi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace {

using gpio_backend::header_line;
namespace texts = test_support::texts;

// wiringPi's numbers on the 40-pin header, and the BCM GPIO behind each: every one of the
// header's 28 GPIO lines (BCM 0 to 27) behind exactly one number; led_blink's pin 8 is BCM
// GPIO 2; the old P5 header's numbers (17 to 20) and numbers wiringPi never had are off it.
TEST(HeaderPins, EveryHeaderLineOnceAndNothingElse)
{
    constexpr int header_lines = 28;
    std::map<int, std::vector<int>> pins_of_line;
    for (int pin = 0; pin < 32; ++pin) {
        if (const int line = header_line(pin); line >= 0) {
            pins_of_line[line].push_back(pin);
        }
    }
    for (int line = 0; line < header_lines; ++line) {
        EXPECT_EQ(pins_of_line[line].size(), 1u) << "BCM GPIO " << line;
    }
    EXPECT_EQ(pins_of_line.size(), std::size_t{header_lines});
    EXPECT_EQ(header_line(8), 2);
    for (int pin : {17, 18, 19, 20, 32, 64, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(header_line(pin), -1) << "wiringPi pin " << pin;
    }
}

// The pins that the documented wirings name, each behind the BCM GPIO of the board's
// pinout: SPI0 (chip selects, MOSI, MISO, clock), the UART and I2C1. A table that swapped
// two of them keeps every line once, which the test above cannot see.
struct Named_pin : test_support::Named_case {
    int wiring_pin;
    int bcm_gpio;
};

class HeaderPinsOfTheBuses : public testing::TestWithParam<Named_pin> {};

TEST_P(HeaderPinsOfTheBuses, AreTheBoardsGpio)
{
    EXPECT_EQ(header_line(GetParam().wiring_pin), GetParam().bcm_gpio);
}

INSTANTIATE_TEST_SUITE_P(Pins, HeaderPinsOfTheBuses,
                         testing::Values(Named_pin{"Spi0Ce0", 10, 8}, Named_pin{"Spi0Ce1", 11, 7},
                                         Named_pin{"Spi0Mosi", 12, 10},
                                         Named_pin{"Spi0Miso", 13, 9},
                                         Named_pin{"Spi0Sclk", 14, 11},
                                         Named_pin{"Uart0Txd", 15, 14},
                                         Named_pin{"Uart0Rxd", 16, 15}, Named_pin{"I2c1Sda", 8, 2},
                                         Named_pin{"I2c1Scl", 9, 3}),
                         test_support::case_name);

// What pinMode(pin, mode) writes on standard error, wiringPiSetup never having been called.
struct Pin_mode_case : test_support::Named_case {
    int pin;
    int mode;
    std::string err;
};

class BackendPinModeRefused : public testing::TestWithParam<Pin_mode_case> {};

TEST_P(BackendPinModeRefused, SaysWhyOnStandardError)
{
    testing::internal::CaptureStderr();
    pinMode(GetParam().pin, GetParam().mode);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendPinModeRefused,
    testing::Values(Pin_mode_case{"OldP5Header", 17, 1, texts::gpio_pin_off_header("17") + "\n"},
                    Pin_mode_case{"PastTheTable", 32, 1, texts::gpio_pin_off_header("32") + "\n"},
                    Pin_mode_case{"Negative", -1, 1, texts::gpio_pin_off_header("-1") + "\n"},
                    Pin_mode_case{"InputMode", 8, 0, texts::gpio_mode_unsupported("8", "0") + "\n"},
                    // wiringPi's PWM output: no plain output in its place.
                    Pin_mode_case{"PwmOutputMode", 1, 2,
                                  texts::gpio_mode_unsupported("1", "2") + "\n"},
                    Pin_mode_case{"WithoutSetUp", 8, 1, texts::gpio_no_controller("8") + "\n"}),
    test_support::case_name);

// A program that writes a million times a second gets one message, not one per write:
// the first failed write is reported, whatever it is, and no later one. The backend keeps
// that for the life of the process, so this is the one test here that writes.
TEST(BackendDigitalWrite, TheFirstFailureIsReportedThenNoneAfterIt)
{
    testing::internal::CaptureStderr();
    digitalWrite(40, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), texts::gpio_write_off_header("40") + "\n");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        digitalWrite(8, i % 2);
        digitalWrite(40, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

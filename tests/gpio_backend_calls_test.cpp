// The GPIO backend's own calls, in this process: wiringPi's pin numbering on the 40-pin
// header, and what pinMode and digitalWrite say when they cannot drive a pin. Nothing here
// needs a GPIO chip: every case is refused before one would be used.
#include "Cases.h"
#include "Header_pins.h"
#include "wiringPi.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace {

using gpio_backend::header_line;

struct Pin {
    int wiring_pin;
    int bcm_gpio; // -1: not on the 40-pin header
};

// wiringPi's published table for the 40-pin header.
constexpr Pin header_pins[] = {
    {0, 17},  {1, 18},  {2, 27},  {3, 22},  {4, 23},  {5, 24},  {6, 25},
    {7, 4},   {8, 2},   {9, 3},   {10, 8},  {11, 7},  {12, 10}, {13, 9},
    {14, 11}, {15, 14}, {16, 15}, {21, 5},  {22, 6},  {23, 13}, {24, 19},
    {25, 26}, {26, 12}, {27, 16}, {28, 20}, {29, 21}, {30, 0},  {31, 1},
};

// The old P5 header's pins, and numbers wiringPi never had.
constexpr Pin refused_pins[] = {
    {17, -1}, {18, -1}, {19, -1},      {20, -1},      {32, -1},
    {64, -1}, {-1, -1}, {INT_MIN, -1}, {INT_MAX, -1},
};

void PrintTo(const Pin& pin, std::ostream* os)
{
    *os << "wiringPi pin " << pin.wiring_pin;
}

class HeaderPins : public testing::TestWithParam<Pin> {};

TEST_P(HeaderPins, LineIsTheBcmGpio)
{
    EXPECT_EQ(header_line(GetParam().wiring_pin), GetParam().bcm_gpio);
}

std::string pin_name(const testing::TestParamInfo<Pin>& param)
{
    const int pin = param.param.wiring_pin;
    return pin < 0 ? "Minus" + std::to_string(-static_cast<long>(pin)) : std::to_string(pin);
}

INSTANTIATE_TEST_SUITE_P(OnTheHeader, HeaderPins, testing::ValuesIn(header_pins), pin_name);
INSTANTIATE_TEST_SUITE_P(Refused, HeaderPins, testing::ValuesIn(refused_pins), pin_name);

// What pinMode(pin, mode) writes on standard error, wiringPiSetup never having been called.
struct Pin_mode_case : test_support::Named_case {
    int pin;
    int mode;
    const char* err;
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
    testing::Values(
        Pin_mode_case{"OldP5Header", 17, 1,
                      "pinMode: wiringPi pin 17 is not on the 40-pin header\n"},
        Pin_mode_case{"PastTheTable", 32, 1,
                      "pinMode: wiringPi pin 32 is not on the 40-pin header\n"},
        Pin_mode_case{"Negative", -1, 1, "pinMode: wiringPi pin -1 is not on the 40-pin header\n"},
        Pin_mode_case{"InputMode", 8, 0,
                      "pinMode: wiringPi pin 8: mode 0 is not supported, only 1 (output)\n"},
        Pin_mode_case{"WithoutSetUp", 8, 1,
                      "pinMode: wiringPi pin 8: no GPIO controller (wiringPiSetup has not "
                      "succeeded)\n"}),
    test_support::case_name);

// A program that writes a million times a second gets one message, not one per write.
TEST(BackendDigitalWrite, APinThatIsNoOutputIsReportedOnceThenNeverAgain)
{
    testing::internal::CaptureStderr();
    digitalWrite(8, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "digitalWrite: wiringPi pin 8 is not an output, nothing is driven (further "
              "failures are not reported)\n");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        digitalWrite(8, i % 2);
        digitalWrite(40, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(BackendDigitalWrite, APinOffTheHeaderIsReported)
{
    testing::internal::CaptureStderr();
    digitalWrite(40, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "digitalWrite: wiringPi pin 40 is not on the 40-pin header (further failures are "
              "not reported)\n");
}

} // namespace

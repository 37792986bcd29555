// Checks shared by the tests of led_blink, on the simulated board and on a real kernel.
#pragma once

#include "Gpio_record_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace test_support {

// led_blink's calls into wiringPi: set-up, pin 8 made an output, then only writes to
// pin 8, alternating 1, 0, 1, ... from the first.
inline void expect_blink_calls(const std::vector<sim_board::Gpio_call>& calls)
{
    using sim_board::Gpio_function;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, Gpio_function::setup);
    EXPECT_EQ(calls[0].value, 0);
    EXPECT_EQ(calls[1].function, Gpio_function::pin_mode);
    EXPECT_EQ(calls[1].pin, 8);
    EXPECT_EQ(calls[1].value, 1);
    int level = 1;
    for (std::size_t i = 2; i < calls.size(); ++i, level = 1 - level) {
        ASSERT_EQ(calls[i].function, Gpio_function::digital_write) << "call " << i;
        ASSERT_EQ(calls[i].pin, 8) << "call " << i;
        ASSERT_EQ(calls[i].value, level) << "call " << i;
    }
}

} // namespace test_support

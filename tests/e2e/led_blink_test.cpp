// led_blink end to end: the real program on the wiringPi stand-in, judged on its output,
// its status and the calls it made into the stand-in.
#include "Child.h"
#include "Gpio_board.h"
#include "Gpio_checks.h"
#include "Program_board.h"
#include "Program_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Gpio_call;
using sim_board::Gpio_function;
using test_support::Gpio_board;
using test_support::Outcome;

constexpr std::uint64_t second_ns = 1'000'000'000;

// The stand-in reads the clock a little after the program did, and that lag varies, so two
// consecutive writes may be recorded less than 1000 ns apart although the program's own
// readings were not. What holds regardless: the reading behind write i came after write
// i-1 was recorded and before write i was, so within one second writes a and b are at
// least (b - a - 1) * 1000 ns apart. Over a long stretch that is nearly 1000 ns per toggle.
void expect_toggles_1000ns_apart_within_a_second(const std::vector<Gpio_call>& calls)
{
    std::vector<std::uint64_t> when; // of each write
    for (std::size_t i = 2; i < calls.size(); ++i) {
        when.push_back(calls[i].realtime_ns);
    }
    ASSERT_GT(when.size(), 1000u);
    for (std::size_t a = 0; a < when.size(); ++a) {
        for (std::size_t b = a + 2; b < when.size() && when[b] / second_ns == when[a] / second_ns;
             ++b) {
            ASSERT_GE(when[b] - when[a], (b - a - 1) * 1000)
                << "writes " << a << " and " << b << " (from the first write)";
        }
    }
}

// led_blink run until the stand-in's record is full, then stopped: its calls in order, and
// the times of its writes, from the one record.
TEST(LedBlinkPin, SetUpThenOutputThenWritesOnPin8AlternatingFromHighAtLeast1000nsApart)
{
    Gpio_board gpio;
    auto child = test_support::start(
        test_support::on_board(gpio, test_support::program_launch("led_blink")));
    EXPECT_TRUE(gpio.wait_for_calls(sim_board::gpio_record_capacity, 10s))
        << gpio.calls().size() << " calls recorded";
    Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM)) << outcome.err;

    const std::vector<Gpio_call> calls = gpio.calls();
    ASSERT_EQ(calls.size(), sim_board::gpio_record_capacity);
    {
        SCOPED_TRACE("the calls");
        test_support::expect_blink_calls(calls);
    }
    {
        SCOPED_TRACE("the times of the writes");
        expect_toggles_1000ns_apart_within_a_second(calls);
    }
}

TEST(LedBlinkSetUpFailure, MessageStatusOneAndNoPinCall)
{
    Gpio_board gpio;
    gpio.fail_setup();
    Outcome outcome =
        test_support::run(test_support::on_board(gpio, test_support::program_launch("led_blink")));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, std::string(test_support::texts::blink_start) + "\n");
    EXPECT_EQ(outcome.err, std::string(test_support::texts::standin_notice) + "\n" +
                               test_support::texts::blink_setup_failed + "\n");
    std::vector<Gpio_call> calls = gpio.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, Gpio_function::setup);
    EXPECT_EQ(calls[0].value, -1);
}

} // namespace

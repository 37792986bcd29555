// The simulated GPIO chips alone (sim_board/devices/Gpio_chips.h), as a program on them sees
// them: gpio_uapi_probe (tests/seams) puts uAPI v2 requests to a chip and prints each
// answer, and the test reads the chips' own state beside it. Each case is the kernel's
// answer (drivers/gpio/gpiolib-cdev.c) to a request a program may well make by mistake.
#include "Cases.h"
#include "Child.h"
#include "Gpio_chips.h"
#include "Program_board.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

using test_support::Gpio_chip;
using test_support::Gpio_chips;
using test_support::Gpio_request_kind;
using test_support::Outcome;

// The probe's calls on /dev/gpiochip0 of chips, run to their end.
Outcome probe(const Gpio_chips& chips, const std::vector<std::string>& calls)
{
    test_support::Launch launch = test_support::on_board(
        chips, test_support::program_launch(test_support::seam_path("gpio_uapi_probe")));
    launch.arguments = {"/dev/gpiochip0"};
    launch.arguments.insert(launch.arguments.end(), calls.begin(), calls.end());
    return test_support::run(launch);
}

class GpioChipsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        if (access("/dev/gpiochip0", F_OK) == 0) {
            GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would "
                            "not hide";
        }
    }
    Gpio_chips chips{{sim_board::raspberry_pi_4_controller()}};
};

// One request that names a line twice: EBUSY, as the kernel finds the line requested
// already, by this same request; the request holds nothing, not even the lines named
// before the second, which are free for the next request at once.
struct Twice_case : test_support::Named_case {
    const char* offsets;
    unsigned first; // a line the request named first
};

class GpioChipsLineNamedTwice : public GpioChipsTest,
                                public testing::WithParamInterface<Twice_case> {};

TEST_P(GpioChipsLineNamedTwice, IsBusyAndTheRequestHoldsNothing)
{
    const std::string first = std::to_string(GetParam().first);
    const Outcome outcome = probe(chips, {"request", GetParam().offsets, "output", "info", first,
                                          "request", first, "output"});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out,
              "request EBUSY\ninfo " + first + " \"GPIO" + first + "\" \"\" input\nrequest ok\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(chips.requests(Gpio_request_kind::line_request).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Requests, GpioChipsLineNamedTwice,
                         testing::Values(Twice_case{"Alone", "2,2", 2},
                                         Twice_case{"AfterAnother", "3,2,2", 3},
                                         Twice_case{"AroundAnother", "2,3,2", 2}),
                         test_support::case_name);

// Set-values on a request of input lines: EPERM, and the line's level stays as it was,
// read back through the request as through the chips.
struct Input_case : test_support::Named_case {
    const char* flags;
    const char* set;  // the value set, the other of the line's value
    const char* read; // get-values of the line afterwards
};

class GpioChipsSetOnInput : public GpioChipsTest, public testing::WithParamInterface<Input_case> {};

TEST_P(GpioChipsSetOnInput, IsRefusedAndTheLevelStays)
{
    const int level = chips.level(0, 17);
    const Outcome outcome =
        probe(chips, {"request", "17", GetParam().flags, "set", GetParam().set, "1", "get", "1"});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, std::string("request ok\nset EPERM\nget ") + GetParam().read + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(chips.level(0, 17), level);
}

INSTANTIATE_TEST_SUITE_P(Requests, GpioChipsSetOnInput,
                         testing::Values(Input_case{"Input", "input", "1", "0"},
                                         Input_case{"ActiveLowInput", "input+active-low", "0",
                                                    "1"}),
                         test_support::case_name);

} // namespace

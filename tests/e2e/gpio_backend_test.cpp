// led_blink end to end on the GPIO backend, on the GPIO chips of a simulated board: each
// /dev/gpiochipN tells a label chosen by the test, grants the line request or refuses it,
// and takes or fails the writes on the line. Judged on the program's output, status and
// every request it put to the chips.
#include "Board_nodes.h"
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Gpio_chips.h"
#include "Process_state.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Gpio_chip;
using test_support::Gpio_chips;
using test_support::Gpio_request;
using test_support::Gpio_request_kind;
using test_support::Outcome;
namespace texts = test_support::texts;

// A testbed passes a node it does not hold through to the real /dev.
bool real_gpio_chip_present()
{
    return access("/dev/gpiochip0", F_OK) == 0;
}

// led_blink on the chips.
test_support::Launch blink_on(const Gpio_chips& chips)
{
    return test_support::on_board(chips, test_support::program_launch("led_blink"));
}

// led_blink on the chips, where opening path fails as a user outside the chips' group sees
// it: a seam preloaded before umockdev.
test_support::Launch blink_on(const Gpio_chips& chips, const std::string& unopenable)
{
    return test_support::on_board(
        chips,
        test_support::program_launch("led_blink", {"FAIL_OPEN_PATH=" + unopenable,
                                                   "FAIL_OPEN_ERRNO=" + std::to_string(EACCES)}),
        test_support::seam_path("libfail_open.so"));
}

// No controller of the header: the backend's message, then led_blink's failure path.
void expect_setup_refused(const Outcome& outcome, const std::string& detail)
{
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, std::string(test_support::texts::blink_start) + "\n");
    EXPECT_EQ(outcome.err,
              test_support::as_lines({texts::gpio_not_found(detail), texts::blink_setup_failed}));
}

// Only chip information was asked for: no line was requested, no pin touched.
void expect_no_line_request(const Gpio_chips& chips)
{
    for (const Gpio_request& r : chips.requests()) {
        EXPECT_EQ(r.kind, Gpio_request_kind::chip_info) << "a request to chip " << r.chip;
    }
}

// led_blink's two lines, then its writes for a while (until `writes` set-values requests
// came or, where none can come, until it has spent 300 ms of processor time in its loop,
// which writes the pin each microsecond or so), then SIGTERM: by which it must end.
Outcome run_until_stopped(const Gpio_chips& chips, test_support::Launch launch,
                          std::size_t writes = 0)
{
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::texts::blink_start);
    EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::texts::blink_set_up);
    if (writes == 0) {
        // A great many writes, each of which fails.
        const auto start = test_support::processor_time(child->pid());
        EXPECT_TRUE(test_support::eventually(
            [&] { return test_support::processor_time(child->pid()) >= start + 300ms; },
            "300 ms of led_blink's loop"));
    } else {
        EXPECT_TRUE(
            chips.wait_for(Gpio_request_kind::set_values, writes, test_support::end_timeout))
            << chips.requests(Gpio_request_kind::set_values).size() << " writes";
    }
    Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    return outcome;
}

// The one line request, as the backend must put it: led_blink's pin 8 as BCM GPIO 2, one
// output line under the program's name.
void expect_pin8_requested(const Gpio_chips& chips, std::size_t header_chip)
{
    EXPECT_TRUE(chips.requests(Gpio_request_kind::other).empty());
    const std::vector<Gpio_request> line_requests = chips.requests(Gpio_request_kind::line_request);
    ASSERT_EQ(line_requests.size(), 1u);
    const Gpio_request& r = line_requests[0];
    EXPECT_EQ(r.number, GPIO_V2_GET_LINE_IOCTL);
    EXPECT_EQ(r.chip, header_chip);
    EXPECT_EQ(r.line.num_lines, 1u);
    EXPECT_EQ(r.line.offsets[0], 2u);
    EXPECT_EQ(r.line.config.flags, GPIO_V2_LINE_FLAG_OUTPUT);
    EXPECT_EQ(r.line.config.num_attrs, 0u);
    EXPECT_STREQ(r.line.consumer, "led_blink");
}

class GpioChipsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        if (real_gpio_chip_present()) {
            GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would "
                            "not hide";
        }
    }
};

struct Refused_case : test_support::Named_case {
    std::vector<Gpio_chip> chips;
    std::string detail; // what the message says of the chips found
};

class BackendSetupRefused : public GpioChipsTest,
                            public testing::WithParamInterface<Refused_case> {};

TEST_P(BackendSetupRefused, NamesWhatItLookedForAndWhatItFoundThenStatusOne)
{
    Gpio_chips chips(GetParam().chips);
    Outcome outcome = test_support::run(blink_on(chips));
    expect_setup_refused(outcome, GetParam().detail);
    expect_no_line_request(chips);
    EXPECT_EQ(chips.requests().size(), GetParam().chips.size()) << "one question per chip";
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BackendSetupRefused,
    testing::Values(
        Refused_case{
            "NoChip", {}, texts::gpio_chip_failed(texts::gpio_chip_nodes, std::strerror(ENOENT))},
        Refused_case{"OtherController",
                     {{"9030000.pl061"}},
                     texts::gpio_chip_is("/dev/gpiochip0", "9030000.pl061")},
        Refused_case{"LabelOnlyBeginsLikeTheHeaders",
                     {{"pinctrl-bcm2835-extra"}},
                     texts::gpio_chip_is("/dev/gpiochip0", "pinctrl-bcm2835-extra")},
        Refused_case{
            "NoneOfSeveral",
            {{"gpio-mockup-A"}, {""}, {"raspberrypi-exp-gpio"}},
            texts::gpio_chips_next(
                texts::gpio_chips_next(texts::gpio_chip_is("/dev/gpiochip0", "gpio-mockup-A"),
                                       texts::gpio_chip_unlabelled("/dev/gpiochip1")),
                texts::gpio_chip_is("/dev/gpiochip2", "raspberrypi-exp-gpio"))},
        Refused_case{"NotAGpioChip",
                     {{"", ENOTTY}},
                     texts::gpio_chip_failed("/dev/gpiochip0", std::strerror(ENOTTY))}),
    test_support::case_name);

using BackendSetupRefusedOpen = GpioChipsTest;

// The chips belong to a group the user is not in: the open's own error, for each chip.
TEST_F(BackendSetupRefusedOpen, PermissionDeniedNamesTheChip)
{
    Gpio_chips chips({{"pinctrl-bcm2835"}});
    Outcome outcome = test_support::run(blink_on(chips, "/dev/gpiochip0"));
    expect_setup_refused(outcome, texts::gpio_chip_failed("/dev/gpiochip0", std::strerror(EACCES)));
    EXPECT_TRUE(chips.requests().empty());
}

// The header's controller found by its label, wherever it is among the chips (a chip
// that cannot be opened is passed over): led_blink's pin 8 asked for as BCM GPIO 2, one
// output line under the program's name. The line is refused, as busy: pinMode says so,
// the first digitalWrite says the pin is not an output and the next ones stay silent.
struct Found_case : test_support::Named_case {
    std::vector<Gpio_chip> chips;
    std::size_t header_chip;
    const char* unopenable = nullptr;
};

class BackendHeaderController : public GpioChipsTest,
                                public testing::WithParamInterface<Found_case> {};

TEST_P(BackendHeaderController, Pin8AskedForAsGpio2OutputUnderTheProgramsName)
{
    const Found_case& c = GetParam();
    Gpio_chips chips(c.chips);
    chips.fail(Gpio_request_kind::line_request, 1, EBUSY);
    Outcome outcome = run_until_stopped(
        chips, c.unopenable != nullptr ? blink_on(chips, c.unopenable) : blink_on(chips));
    const std::string chip = chips.node(c.header_chip);
    EXPECT_EQ(outcome.err, test_support::as_lines(
                               {texts::gpio_output_refused("8", "2", chip, std::strerror(EBUSY)),
                                texts::gpio_write_not_output("8")}));
    expect_pin8_requested(chips, c.header_chip);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BackendHeaderController,
    testing::Values(
        Found_case{"Pi3", {{"pinctrl-bcm2835"}}, 0},
        Found_case{"Pi4BehindTheExpander", {{"raspberrypi-exp-gpio"}, {"pinctrl-bcm2711"}}, 1},
        Found_case{"Pi5AmongOthers", {{"gpio-brcmstb@107d508500"}, {"pinctrl-rp1"}, {""}}, 1},
        Found_case{"PastAChipThatCannotBeOpened",
                   {{"pinctrl-bcm2835"}, {"pinctrl-bcm2835"}},
                   1,
                   "/dev/gpiochip0"}),
    test_support::case_name);

// The line granted, as a kernel grants it: every write sets bit 0 of the one-line request
// (whatever the line's offset), high first, then low, high, ...; nothing on standard error.
struct Granted_case : test_support::Named_case {
    std::vector<Gpio_chip> chips;
    std::size_t header_chip;
};

class BackendLineGranted : public GpioChipsTest,
                           public testing::WithParamInterface<Granted_case> {};

TEST_P(BackendLineGranted, EachWriteSetsBit0OfTheRequestAlternatingFromHigh)
{
    constexpr std::size_t writes = 200;
    Gpio_chips chips(GetParam().chips);
    Outcome outcome = run_until_stopped(chips, blink_on(chips), writes);
    EXPECT_EQ(outcome.err, "");
    expect_pin8_requested(chips, GetParam().header_chip);

    const std::vector<Gpio_request> sets = chips.requests(Gpio_request_kind::set_values);
    ASSERT_GE(sets.size(), writes);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(i));
        ASSERT_EQ(sets[i].chip, GetParam().header_chip);
        ASSERT_EQ(sets[i].values.mask, 1u);
        ASSERT_EQ(sets[i].values.bits, i % 2 == 0 ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BackendLineGranted,
    testing::Values(Granted_case{"Pi3", {{"pinctrl-bcm2835"}}, 0},
                    Granted_case{
                        "Pi5AmongOthers", {{"gpio-brcmstb@107d508500"}, {"pinctrl-rp1"}, {""}}, 1},
                    // The boards' own chips, as the launcher makes them.
                    Granted_case{"Pi4Board", sim_board::raspberry_pi_4_chips(), 0},
                    Granted_case{"Pi5Board", sim_board::raspberry_pi_5_chips(), 0}),
    test_support::case_name);

using BackendWriteFailure = GpioChipsTest;

// The simulated chips' nodes that a running program holds descriptors of, one entry a
// descriptor (gpiochipN): each links to its node's file in the testbed's /dev.
std::multiset<std::string> chip_descriptors(pid_t pid)
{
    std::multiset<std::string> nodes = test_support::board_nodes_held(pid);
    std::erase_if(nodes, [](const std::string& node) { return !node.starts_with("gpiochip"); });
    return nodes;
}

std::string listed(const std::multiset<std::string>& nodes)
{
    std::string text;
    for (const std::string& node : nodes) {
        text += (text.empty() ? "" : " ") + node;
    }
    return "descriptors of: " + (text.empty() ? "none" : text);
}

// The header's controller is not the first chip: every chip looked at before it is closed
// again, and led_blink holds the controller and its line, nothing of the other chips.
class BackendHoldsOnlyTheController : public GpioChipsTest,
                                      public testing::WithParamInterface<Granted_case> {};

TEST_P(BackendHoldsOnlyTheController, AndItsLineOnceTheLineIsGranted)
{
    const std::size_t header = GetParam().header_chip;
    Gpio_chips chips(GetParam().chips);
    test_support::Launch launch = blink_on(chips);
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    ASSERT_TRUE(chips.wait_for(Gpio_request_kind::set_values, 1, test_support::end_timeout));
    const std::multiset<std::string> held = chip_descriptors(child->pid());
    EXPECT_TRUE(chips.line_held(header, 2));
    const std::string controller = chips.node(header).substr(std::strlen("/dev/"));
    // The controller's descriptor, and the line's where the line library opens the node
    // for it.
    EXPECT_GE(held.count(controller), 1u) << listed(held);
    EXPECT_LE(held.count(controller), 2u) << listed(held);
    EXPECT_EQ(held.count(controller), held.size()) << listed(held);
    EXPECT_EQ(test_support::describe(test_support::stop(*child, SIGTERM)),
              test_support::ended_by(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Chips, BackendHoldsOnlyTheController,
                         testing::Values(Granted_case{"Pi4BehindTheExpander",
                                                      {{"raspberrypi-exp-gpio"},
                                                       {"pinctrl-bcm2711"}},
                                                      1},
                                         Granted_case{"Pi5AfterTheSocsChips",
                                                      {{"gpio-brcmstb@107d508500"},
                                                       {"gpio-brcmstb@107d508520"},
                                                       {"pinctrl-rp1"},
                                                       {"gpio-brcmstb@107d517c00"}},
                                                      2}),
                         test_support::case_name);

// wiringPiSetup called again and again, as a program that sets up in several places
// does: the controller is opened once, and so one descriptor is held of it, whatever the
// number of calls.
struct Setups_case : test_support::Named_case {
    int setups;
};

class BackendSetupAgain : public GpioChipsTest, public testing::WithParamInterface<Setups_case> {};

TEST_P(BackendSetupAgain, OpensTheControllerOnce)
{
    Gpio_chips chips({{"raspberrypi-exp-gpio"}, {"pinctrl-bcm2711"}});
    test_support::Launch launch = test_support::on_board(
        chips, test_support::program_launch(test_support::seam_path("gpio_caller")));
    launch.arguments.assign(static_cast<std::size_t>(GetParam().setups), "setup");
    launch.arguments.push_back("hold");
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    ASSERT_EQ(child->read_line(test_support::end_timeout), "held");
    const std::multiset<std::string> held = chip_descriptors(child->pid());
    EXPECT_EQ(held, std::multiset<std::string>{"gpiochip1"}) << listed(held);
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Calls, BackendSetupAgain,
                         testing::Values(Setups_case{"Once", 1}, Setups_case{"Twice", 2},
                                         Setups_case{"FiveTimes", 5}),
                         test_support::case_name);

// Writes that fail on a granted line, from the third on: the first failure is reported,
// once, with the kernel's reason; the program writes on without another word.
TEST_F(BackendWriteFailure, TheFirstFailedWriteIsReportedOnceAndTheWritesGoOn)
{
    constexpr std::size_t writes = 200;
    Gpio_chips chips({{"pinctrl-bcm2835"}});
    chips.fail_from(Gpio_request_kind::set_values, 3, EIO);
    Outcome outcome = run_until_stopped(chips, blink_on(chips), writes);
    EXPECT_EQ(outcome.err,
              texts::gpio_write_failed("8", "2", "/dev/gpiochip0", std::strerror(EIO)) + "\n");
    EXPECT_GE(chips.requests(Gpio_request_kind::set_values).size(), writes);
}

// Calls that led_blink never makes, made by gpio_caller (a program beside the seams, built
// with the backend for the programs' architecture), the header's controller granting
// every request: a pin set up twice is requested once, and
// silently; every value but 0 drives the pin high, as wiringPi's digitalWrite does.
struct Calls_case : test_support::Named_case {
    std::vector<std::string> calls; // after setup, as gpio_caller reads them
    std::size_t line_requests;
    std::vector<__u64> bits; // of each set-values request, in order
};

class BackendCalls : public GpioChipsTest, public testing::WithParamInterface<Calls_case> {};

TEST_P(BackendCalls, OneRequestPerPinAndAnyNonZeroValueHigh)
{
    const Calls_case& c = GetParam();
    Gpio_chips chips({{"pinctrl-bcm2711"}});
    std::vector<std::string> arguments = {"setup"};
    arguments.insert(arguments.end(), c.calls.begin(), c.calls.end());
    test_support::Launch launch = test_support::on_board(
        chips, test_support::program_launch(test_support::seam_path("gpio_caller")));
    launch.arguments = arguments;
    Outcome outcome = test_support::run(launch);

    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(chips.requests(Gpio_request_kind::other).empty());
    EXPECT_EQ(chips.requests(Gpio_request_kind::line_request).size(), c.line_requests);
    std::vector<__u64> bits;
    for (const Gpio_request& r : chips.requests(Gpio_request_kind::set_values)) {
        EXPECT_EQ(r.values.mask, 1u);
        bits.push_back(r.values.bits);
    }
    EXPECT_EQ(bits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BackendCalls,
    testing::Values(
        Calls_case{"PinModeTwice", {"mode", "8", "1", "mode", "8", "1", "write", "8", "1"}, 1, {1}},
        Calls_case{"TwoPins", {"mode", "8", "1", "mode", "9", "1", "mode", "8", "1"}, 2, {}},
        Calls_case{"AnyNonZeroValueDrivesHigh",
                   {"mode", "8", "1", "write", "8", "1", "write", "8", "2", "write", "8", "-1",
                    "write", "8", "0", "write", "8", "255"},
                   1,
                   {1, 1, 1, 0, 1}}),
    test_support::case_name);

} // namespace

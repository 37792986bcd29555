// The GPIO chips of each board the simulated board stands for (sim_board/devices/
// Gpio_chips.h: the Raspberry Pi 4's and the Pi 5's), under libgpiod's tools as a user
// runs them on the board: the chips listed in the kernel's order with their labels and
// sizes, their lines named as the boards' device trees name them, the lines the kernel
// holds itself (the SPI controller's chip selects, a hog) shown used and busy for every
// request. Judged on the tools' output and status, for libgpiod 1.6 and 2 alike.
#include "Cases.h"
#include "Child.h"
#include "Gpio_chips.h"
#include "Gpio_tools.h"
#include "Program_board.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace gpio_tools;
using test_support::Gpio_chips;

class GpioTools : public Gpio_tools_test {};

// A tool of libgpiod's, by its name, with its words, on the chips.
Outcome tool(const Gpio_chips& chips, const std::string& name,
             const std::vector<std::string>& words = {})
{
    return test_support::run(
        test_support::on_board(chips, test_support::native_launch("/usr/bin/" + name, words)));
}

struct Board_case : test_support::Named_case {
    std::function<std::vector<sim_board::Gpio_chip>()> chips;
    std::string detected; // gpiodetect's listing
};

class GpioBoards : public GpioTools, public testing::WithParamInterface<Board_case> {};

TEST_P(GpioBoards, GpiodetectListsTheChipsInTheKernelsOrder)
{
    Gpio_chips chips(GetParam().chips());
    const Outcome outcome = tool(chips, "gpiodetect");
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, GetParam().detected);
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Boards, GpioBoards,
    testing::Values(Board_case{"Pi4", [] { return sim_board::raspberry_pi_4_chips(); },
                               "gpiochip0 [pinctrl-bcm2711] (58 lines)\n"
                               "gpiochip1 [raspberrypi-exp-gpio] (8 lines)\n"},
                    Board_case{"Pi5", [] { return sim_board::raspberry_pi_5_chips(); },
                               "gpiochip0 [pinctrl-rp1] (54 lines)\n"
                               "gpiochip10 [gpio-brcmstb@107d508500] (32 lines)\n"
                               "gpiochip11 [gpio-brcmstb@107d508520] (4 lines)\n"
                               "gpiochip12 [gpio-brcmstb@107d517c00] (17 lines)\n"
                               "gpiochip13 [gpio-brcmstb@107d517c20] (6 lines)\n"}),
    test_support::case_name);

// The header's lines 7 and 8 on the controller of each board (gpiochip0 on both): held
// by the SPI controller's chip selects, active-low outputs, used; a request for them
// busy, gpioset's among them, and a line beside them free.
TEST_P(GpioBoards, TheSpiChipSelectsHoldLines7And8)
{
    using Words = std::vector<std::string>;
    Gpio_chips chips(GetParam().chips());
    const Outcome info = tool(chips, "gpioinfo", either<Words>({"gpiochip0"}, {"-c", "gpiochip0"}));
    EXPECT_EQ(test_support::describe(info), test_support::exited_with(0));
    EXPECT_EQ(listed_line(info.out, 7), listed(7, {.name = "GPIO7",
                                                   .consumer = "spi0 CS1",
                                                   .direction = "output",
                                                   .active_low = true}));
    EXPECT_EQ(listed_line(info.out, 8), listed(8, {.name = "GPIO8",
                                                   .consumer = "spi0 CS0",
                                                   .direction = "output",
                                                   .active_low = true}));
    EXPECT_EQ(listed_line(info.out, 9), unused_line(9, "GPIO9"));

    const Outcome set = tool(
        chips, "gpioset", either<Words>({"gpiochip0", "8=1"}, {"-t0", "-c", "gpiochip0", "8=1"}));
    EXPECT_EQ(test_support::describe(set), test_support::exited_with(1));
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err,
              either<std::string>("/usr/bin/gpioset: error setting the GPIO line values: Device or "
                                  "resource busy\n",
                                  "/usr/bin/gpioset: unable to request lines on chip "
                                  "'/dev/gpiochip0': Device or resource busy\n"));
    EXPECT_EQ(test_support::describe(
                  tool(chips, "gpioset",
                       either<Words>({"gpiochip0", "9=1"}, {"-t0", "-c", "gpiochip0", "9=1"}))),
              test_support::exited_with(0));
}

// Under the launcher, whose board has the SPI device: GPIO 8 and 7 are the chip selects'
// however the program was started, and gpioset cannot have them.
TEST_F(GpioTools, UnderTheLauncherTheSpiChipSelectsAreBusy)
{
    const std::string info = either<std::string>("gpioinfo gpiochip0", "gpioinfo -c gpiochip0");
    const std::string set =
        either<std::string>("gpioset gpiochip0 8=1", "gpioset -t0 -c gpiochip0 8=1");
    const Outcome outcome = test_support::run(launcher(
        {"/bin/sh", "-c",
         info + " | grep -e 'line   7:' -e 'line   8:'; " + set + " 2>&1; echo \"set $?\""}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(
        outcome.out,
        listed(
            7,
            {.name = "GPIO7", .consumer = "spi0 CS1", .direction = "output", .active_low = true}) +
            "\n" +
            listed(8, {.name = "GPIO8",
                       .consumer = "spi0 CS0",
                       .direction = "output",
                       .active_low = true}) +
            "\n" +
            either<std::string>(
                "gpioset: error setting the GPIO line values: Device or resource busy\n",
                "gpioset: unable to request lines on chip '/dev/gpiochip0': Device or resource "
                "busy\n") +
            "set 1\n");
}

// Lines of each chip as gpioinfo lists them, with the chip's heading: the names of the
// boards' device trees (a line without one is "-" there), and the always-on bank's hog.
struct Line_case : test_support::Named_case {
    std::function<std::vector<sim_board::Gpio_chip>()> chips;
    const char* chip;
    const char* heading;
    unsigned offset;
    Listed line;
};

class GpioBoardLines : public GpioTools, public testing::WithParamInterface<Line_case> {};

TEST_P(GpioBoardLines, AreNamedAsTheDeviceTreeNamesThem)
{
    const Line_case& c = GetParam();
    Gpio_chips chips(c.chips());
    const Outcome info =
        tool(chips, "gpioinfo", either<std::vector<std::string>>({c.chip}, {"-c", c.chip}));
    EXPECT_EQ(test_support::describe(info), test_support::exited_with(0));
    EXPECT_EQ(test_support::lines_of(info.out).at(0), c.heading);
    EXPECT_EQ(listed_line(info.out, c.offset), listed(c.offset, c.line));
}

std::vector<sim_board::Gpio_chip> pi4()
{
    return sim_board::raspberry_pi_4_chips();
}
std::vector<sim_board::Gpio_chip> pi5()
{
    return sim_board::raspberry_pi_5_chips();
}

INSTANTIATE_TEST_SUITE_P(
    Boards, GpioBoardLines,
    testing::Values(
        Line_case{
            "Pi4ExpanderFirst", pi4, "gpiochip1", "gpiochip1 - 8 lines:", 0, {.name = "BT_ON"}},
        Line_case{
            "Pi4ExpanderLast", pi4, "gpiochip1", "gpiochip1 - 8 lines:", 7, {.name = "SD_OC_N"}},
        Line_case{"Pi5Header", pi5, "gpiochip0", "gpiochip0 - 54 lines:", 2, {.name = "GPIO2"}},
        Line_case{"Pi5PastTheHeader",
                  pi5,
                  "gpiochip0",
                  "gpiochip0 - 54 lines:",
                  28,
                  {.name = "PCIE_RP1_WAKE"}},
        Line_case{"Pi5LastOfRp1", pi5, "gpiochip0", "gpiochip0 - 54 lines:", 53, {.name = "-"}},
        Line_case{"Pi5Soc", pi5, "gpiochip10", "gpiochip10 - 32 lines:", 20, {.name = "PWR_GPIO"}},
        Line_case{"Pi5SocUpperBank",
                  pi5,
                  "gpiochip11",
                  "gpiochip11 - 4 lines:",
                  3,
                  {.name = "WIFI_SDIO_D3"}},
        Line_case{"Pi5AlwaysOnHog",
                  pi5,
                  "gpiochip12",
                  "gpiochip12 - 17 lines:",
                  2,
                  {.name = "RP1_RUN", .consumer = "RP1 RUN pin", .direction = "output"}},
        Line_case{"Pi5AlwaysOnUpperBank",
                  pi5,
                  "gpiochip13",
                  "gpiochip13 - 6 lines:",
                  5,
                  {.name = "PMIC_SDA"}}),
    test_support::case_name);

} // namespace

// The GPIO chips of each board the simulated board stands for (sim_board/devices/
// Gpio_chips.h: the Raspberry Pi 4's and the Pi 5's), under libgpiod's tools as a user
// runs them on the board: the chips listed in the kernel's order with their labels and
// sizes, their lines named as the boards' device trees name them, the lines the kernel
// holds itself (the SPI controllers' chip selects, a hog, the lines of the boards' LEDs,
// regulators, buttons) shown used and busy for every request. Judged on the tools' output and
// status, for libgpiod 1.6 and 2 alike.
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
                    // Labels: pinctrl-rp1.c, gpio-brcmstb.c ("gpio-brcmstb@" and each bank's
                    // address); numbers: bcm2712-rpi.dtsi's gpiochip aliases and gpiolib.c;
                    // sizes: rp1.dtsi, the bank widths of bcm2712-rpi-5-b.dts and bcm2712.dtsi.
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

// A line driven high and let go, then read back as an input: it reads its pull, or keeps
// its level where it has none. On the Pi 5 with its SPI device, SPI0's clock and data lines
// (GPIO 9 to 11) have none, as rp1.dtsi's rp1_spi0_gpio9 sets them (bias-disable).
struct Pull_case : test_support::Named_case {
    std::function<std::vector<sim_board::Gpio_chip>()> chips;
    unsigned line;
    std::string read_v1; // gpioget's answer, libgpiod 1.6's and 2's
    std::string read_v2;
};

class GpioBoardPulls : public GpioTools, public testing::WithParamInterface<Pull_case> {};

TEST_P(GpioBoardPulls, ALineLetGoReadsItsPull)
{
    using Words = std::vector<std::string>;
    const Pull_case& c = GetParam();
    Gpio_chips chips(c.chips());
    const std::string line = std::to_string(c.line);
    const Outcome set =
        tool(chips, "gpioset",
             either<Words>({"gpiochip0", line + "=1"}, {"-t0", "-c", "gpiochip0", line + "=1"}));
    EXPECT_EQ(test_support::describe(set), test_support::exited_with(0)) << set.err;
    const Outcome get =
        tool(chips, "gpioget", either<Words>({"gpiochip0", line}, {"-c", "gpiochip0", line}));
    EXPECT_EQ(test_support::describe(get), test_support::exited_with(0)) << get.err;
    EXPECT_EQ(get.out, either(c.read_v1, c.read_v2));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, GpioBoardPulls,
    testing::Values(
        // rp1.dtsi: rp1_spi0_gpio9, GPIO 9 to 11 bias-disable.
        Pull_case{"Pi5SpiClockAndData", [] { return sim_board::raspberry_pi_5_chips(); }, 10, "1\n",
                  "\"10\"=active\n"},
        // Beside them, its pull at reset (down), which no source sets.
        Pull_case{"Pi5BesideTheSpiPins", [] { return sim_board::raspberry_pi_5_chips(); }, 12,
                  "0\n", "\"12\"=inactive\n"},
        // Without the SPI device, SPI0's pins are left as they come out of reset.
        Pull_case{"Pi5WithoutSpi", [] { return sim_board::raspberry_pi_5_chips(false); }, 10, "0\n",
                  "\"10\"=inactive\n"}),
    test_support::case_name);

// Lines of each chip as gpioinfo lists them, with the chip's heading: the names of the
// boards' device trees (a line without one is "-" there), and the lines that the tree's
// devices and hogs hold, under the names their drivers give them. No emulator models a Pi 5:
// each of its rows names the source it is checked against.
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
        // bcm2712-rpi-5-b.dts: &rp1_gpio's gpio-line-names.
        Line_case{"Pi5Header", pi5, "gpiochip0", "gpiochip0 - 54 lines:", 2, {.name = "GPIO2"}},
        Line_case{"Pi5PastTheHeader",
                  pi5,
                  "gpiochip0",
                  "gpiochip0 - 54 lines:",
                  28,
                  {.name = "PCIE_RP1_WAKE"}},
        Line_case{"Pi5LastOfRp1", pi5, "gpiochip0", "gpiochip0 - 54 lines:", 53, {.name = "-"}},
        // bcm2712-rpi-5-b.dts: &rp1_eth's phy-reset-gpios, active-low; macb asks for
        // "phy-reset".
        Line_case{"Pi5EthernetPhyReset",
                  pi5,
                  "gpiochip0",
                  "gpiochip0 - 54 lines:",
                  32,
                  {.name = "ETH_RST_N",
                   .consumer = "phy-reset",
                   .direction = "output",
                   .active_low = true}},
        // bcm2712-rpi-5-b.dts: the cam0_reg and cam1_reg regulator-fixed nodes (fixed.c asks
        // for the line under its device's name).
        Line_case{"Pi5Camera0Regulator",
                  pi5,
                  "gpiochip0",
                  "gpiochip0 - 54 lines:",
                  34,
                  {.name = "CD0_IO0_MICCLK", .consumer = "cam0_reg", .direction = "output"}},
        Line_case{"Pi5Camera1Regulator",
                  pi5,
                  "gpiochip0",
                  "gpiochip0 - 54 lines:",
                  46,
                  {.name = "CD1_IO0_MICCLK", .consumer = "cam1_reg", .direction = "output"}},
        // bcm2712-rpi-5-b.dts: led-pwr, label "PWR", active-low (leds-gpio names the line
        // after its LED).
        Line_case{
            "Pi5PowerLed",
            pi5,
            "gpiochip0",
            "gpiochip0 - 54 lines:",
            44,
            {.name = "RP1_STAT_LED", .consumer = "PWR", .direction = "output", .active_low = true}},
        // bcm2712-rpi-5-b.dts: &gio's gpio-line-names, its bank widths <32 4>; line 20 the
        // pwr_button's, gpio-keys with label "pwr_button", active-low.
        Line_case{"Pi5Soc",
                  pi5,
                  "gpiochip10",
                  "gpiochip10 - 32 lines:",
                  20,
                  {.name = "PWR_GPIO", .consumer = "pwr_button", .active_low = true}},
        Line_case{"Pi5SocUpperBank",
                  pi5,
                  "gpiochip11",
                  "gpiochip11 - 4 lines:",
                  3,
                  {.name = "WIFI_SDIO_D3"}},
        // bcm2712-rpi-5-b.dts: &spi10's cs-gpios = <&gio 1 1> (the boot EEPROM's spidev10.0).
        Line_case{"Pi5BootSpiChipSelect",
                  pi5,
                  "gpiochip10",
                  "gpiochip10 - 32 lines:",
                  1,
                  {.name = "2712_BOOT_CS_N",
                   .consumer = "spi10 CS0",
                   .direction = "output",
                   .active_low = true}},
        // bcm2712-rpi-5-b.dts: wl-on-reg, regulator-fixed on &gio 28.
        Line_case{"Pi5WifiRegulator",
                  pi5,
                  "gpiochip10",
                  "gpiochip10 - 32 lines:",
                  28,
                  {.name = "WL_ON", .consumer = "wl-on-reg", .direction = "output"}},
        // bcm2712-rpi-5-b.dts: the bluetooth node's shutdown-gpios (hci_bcm's "shutdown").
        Line_case{"Pi5BluetoothShutdown",
                  pi5,
                  "gpiochip10",
                  "gpiochip10 - 32 lines:",
                  29,
                  {.name = "BT_ON", .consumer = "shutdown", .direction = "output"}},
        // bcm2712-rpi-5-b.dts: &gio_aon's gpio-line-names, bank widths <17 6>
        // (bcm2712.dtsi), and its rp1_run_hog.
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
                  {.name = "PMIC_SDA"}},
        // bcm2712-rpi-5-b.dts: sd-io-1v8-reg, regulator-gpio "vdd-sd-io" (gpio-regulator
        // names the line after its regulator).
        Line_case{"Pi5SdIoVoltage",
                  pi5,
                  "gpiochip12",
                  "gpiochip12 - 17 lines:",
                  3,
                  {.name = "SD_IOVDD_SEL", .consumer = "vdd-sd-io", .direction = "output"}},
        // bcm2712-rpi-5-b.dts: sd-vcc-reg, regulator-fixed on &gio_aon 4.
        Line_case{"Pi5SdPower",
                  pi5,
                  "gpiochip12",
                  "gpiochip12 - 17 lines:",
                  4,
                  {.name = "SD_PWR_ON", .consumer = "sd-vcc-reg", .direction = "output"}},
        // bcm2712-rpi-5-b.dts: &sdio1's cd-gpios, active-low (the MMC core asks for "cd").
        Line_case{"Pi5SdCardDetect",
                  pi5,
                  "gpiochip12",
                  "gpiochip12 - 17 lines:",
                  5,
                  {.name = "SD_CDET_N", .consumer = "cd", .active_low = true}},
        // bcm2712-rpi-5-b.dts: led-act, label "ACT", active-low.
        Line_case{"Pi5ActivityLed",
                  pi5,
                  "gpiochip12",
                  "gpiochip12 - 17 lines:",
                  9,
                  {.name = "2712_STAT_LED",
                   .consumer = "ACT",
                   .direction = "output",
                   .active_low = true}}),
    test_support::case_name);

} // namespace

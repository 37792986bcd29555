// sim_board_run --board pi4|pi5: the Raspberry Pi the board stands for, its GPIO chips and
// its SPI controller. libgpiod's tools list the chips as on that Pi; led_blink on the GPIO
// backend finds the header's controller by its label and drives GPIO 2 there, seen in a
// capture; py-spidev meets the controller's own mode bits and word sizes; adc_reader runs
// on either as it is.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Gpio_tools.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Texts.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;
namespace texts = test_support::texts;

// The notice for the framing converter on board (launcher_pi4, launcher_pi5).
std::string notice(const char* board)
{
    return test_support::as_lines({texts::launcher_board(board), texts::launcher_framing});
}

class Board : public test_support::Launcher_test {
  protected:
    void SetUp() override { gpio_tools::need_the_tools(); }
};

// gpiodetect lists each board's chips in the kernel's order, with their labels and sizes;
// the Pi 4 is the board without the option.
struct Chips_case : test_support::Named_case {
    std::vector<std::string> words;
    const char* board;
    std::string listing;
};

class BoardChips : public Board, public testing::WithParamInterface<Chips_case> {};

TEST_P(BoardChips, GpiodetectListsTheBoardsChips)
{
    const Chips_case& c = GetParam();
    std::vector<std::string> words = c.words;
    words.emplace_back("gpiodetect");
    const Outcome outcome = test_support::run(launcher(words));
    EXPECT_EQ(describe(outcome), exited_with(0));
    EXPECT_EQ(outcome.out, c.listing);
    EXPECT_EQ(outcome.err, notice(c.board));
}

const std::string pi4_chips = "gpiochip0 [pinctrl-bcm2711] (58 lines)\n"
                              "gpiochip1 [raspberrypi-exp-gpio] (8 lines)\n";

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardChips,
    testing::Values(Chips_case{"Default", {}, texts::launcher_pi4, pi4_chips},
                    Chips_case{"Pi4", {"--board", "pi4"}, texts::launcher_pi4, pi4_chips},
                    // Labels: pinctrl-rp1.c, gpio-brcmstb.c ("gpio-brcmstb@" and each bank's
                    // address); numbers: bcm2712-rpi.dtsi's gpiochip aliases and gpiolib.c;
                    // sizes: rp1.dtsi, the bank widths of bcm2712-rpi-5-b.dts and bcm2712.dtsi.
                    Chips_case{"Pi5",
                               {"--board", "pi5"},
                               texts::launcher_pi5,
                               "gpiochip0 [pinctrl-rp1] (54 lines)\n"
                               "gpiochip10 [gpio-brcmstb@107d508500] (32 lines)\n"
                               "gpiochip11 [gpio-brcmstb@107d508520] (4 lines)\n"
                               "gpiochip12 [gpio-brcmstb@107d517c00] (17 lines)\n"
                               "gpiochip13 [gpio-brcmstb@107d517c20] (6 lines)\n"}),
    test_support::case_name);

// On the Pi 5, led_blink on the GPIO backend drives GPIO 2 of pinctrl-rp1, gpiochip0.
TEST_F(Board, LedBlinkOnThePi5DrivesGpio2OfTheRp1InTheCapture)
{
    constexpr std::size_t limit = 100;
    const std::string capture = file("pi5.vcd");
    auto child =
        test_support::start(launcher({"--board", "pi5", "--gpio", "backend", "--capture", capture,
                                      "--capture-limit", std::to_string(limit), "led_blink"},
                                     test_support::Stdout_to::pipe));
    EXPECT_EQ(child->read_line(test_support::end_timeout), texts::blink_start);
    EXPECT_EQ(child->read_line(test_support::end_timeout), texts::blink_set_up);
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::parse(test_support::read_file(capture)).lines["gpio2"].size() >=
                   limit + 1;
        },
        "the capture holding its limit of changes"));
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err.rfind(notice(texts::launcher_pi5) + texts::launcher_backend + "\n", 0),
              0u)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("wiringPiSetup"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(texts::standin_notice), std::string::npos)
        << "led_blink ran on the stand-in";
    const test_support::Dump dump = test_support::parse(test_support::read_file(capture));
    ASSERT_EQ(dump.lines.count("gpio2"), 1u);
    const std::vector<test_support::Change>& levels = dump.lines.at("gpio2");
    ASSERT_EQ(levels.size(), limit + 1);
    // High at first (the RP1's pull-up on GPIO 2 at reset), low once led_blink makes it an
    // output, then high, low, ...
    EXPECT_EQ(levels[0], (test_support::Change{0, 1}));
    for (std::size_t i = 1; i < levels.size(); ++i) {
        ASSERT_EQ(levels[i].level, i % 2 == 1 ? 0 : 1) << "change " << i;
    }
}

// The controller's own answers to py-spidev: the Pi 4's spi-bcm2835 takes 3-wire and 8-bit
// words only; the Pi 5's DesignWare SSI takes loopback and 4 to 32-bit words, no 3-wire.
struct Controller_case : test_support::Named_case {
    const char* board;
    std::string out;
};

class BoardSpi : public Board, public testing::WithParamInterface<Controller_case> {};

TEST_P(BoardSpi, PySpidevMeetsTheControllersModesAndWordSizes)
{
    test_support::need_tool(access("/usr/bin/python3", X_OK) == 0 ? ""
                                                                  : "python3 is not installed");
    const Outcome outcome =
        test_support::run(launcher({"--board", GetParam().board, "/usr/bin/python3", "-c",
                                    "import spidev\n"
                                    "s = spidev.SpiDev()\n"
                                    "s.open(0, 0)\n"
                                    "for what in ('loop', 'threewire'):\n"
                                    "    try:\n"
                                    "        setattr(s, what, True)\n"
                                    "        setattr(s, what, False)\n"
                                    "        print(what, 'taken')\n"
                                    "    except OSError as e:\n"
                                    "        print(what, e.strerror)\n"
                                    "for bits in (16, 32):\n"
                                    "    try:\n"
                                    "        s.bits_per_word = bits\n"
                                    "        print(bits, 'bits taken')\n"
                                    "    except OSError as e:\n"
                                    "        print(bits, 'bits', e.strerror)\n"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardSpi,
                         testing::Values(Controller_case{"Pi4", "pi4",
                                                         "loop Invalid argument\n"
                                                         "threewire taken\n"
                                                         "16 bits Invalid argument\n"
                                                         "32 bits Invalid argument\n"},
                                         Controller_case{"Pi5", "pi5",
                                                         "loop taken\n"
                                                         "threewire Invalid argument\n"
                                                         "16 bits taken\n"
                                                         "32 bits taken\n"}),
                         test_support::case_name);

// adc_reader runs on the Pi 5's board as on the Pi 4's: the file's readings, in order.
TEST_F(Board, AdcReaderReadsOnThePi5)
{
    const std::string readings = file("readings.txt");
    std::ofstream(readings) << "3\n4\n";
    auto child = test_support::start(launcher(
        {"--board", "pi5", "--readings", readings, "adc_reader"}, test_support::Stdout_to::pipe));
    for (std::uint32_t value : {3U, 4U, 3U, 4U}) {
        EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::reading(value));
    }
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), test_support::ended_by(SIGTERM));
}

} // namespace

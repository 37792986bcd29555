// The simulated board's GPIO controller under clients that nobody here wrote: libgpiod's
// tools (Debian's gpiod) list it, set and read its lines and find a held line busy, on
// the Raspberry Pi 4's controller as the board simulates it. Judged on the tools' output
// and status and on the chip's lines afterwards. The tools take other words and print
// other lines from libgpiod 2 on (Debian 13) than in libgpiod 1.6 (Debian 12): each case
// says both.
#include "Child.h"
#include "Files.h"
#include "Gpio_chips.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Vcd_read.h"
#include "wiringpi/Gpio_record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Outcome;

// A tool of Debian's gpiod on the chips, with the line library built for this machine.
test_support::Launch tool(const test_support::Gpio_chips& chips, const std::string& name,
                          std::vector<std::string> arguments)
{
    const std::string native = test_support::native_program_path("sim_board_run");
    test_support::Launch launch =
        test_support::native_launch("/usr/bin/" + name, std::move(arguments));
    launch.environment = chips.sim_board::Gpio_chips::environment(
        test_support::gpio_line_library(native.substr(0, native.rfind('/'))));
    return launch;
}

// Whether the tools are libgpiod 2's.
bool libgpiod2()
{
    static const bool two =
        test_support::run(test_support::native_launch("/usr/bin/gpioinfo", {"--version"}))
            .out.find("(libgpiod) v2.") != std::string::npos;
    return two;
}

// The words or text of libgpiod 1.6, or of libgpiod 2.
template <typename T> const T& either(const T& v1, const T& v2)
{
    return libgpiod2() ? v2 : v1;
}

class GpioTools : public testing::Test {
  protected:
    void SetUp() override
    {
        if (access("/dev/gpiochip0", F_OK) == 0) {
            GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would "
                            "not hide";
        }
        test_support::need_tool(access("/usr/bin/gpioinfo", X_OK) == 0
                                    ? ""
                                    : "libgpiod's tools are not installed (Debian: gpiod)");
    }
    test_support::Gpio_chips chips{{sim_board::raspberry_pi_4_controller()}};
};

// The line of gpioinfo's listing that tells one line.
std::string listed_line(const std::string& listing, unsigned offset)
{
    const std::string start = "\tline " +
                              std::string(offset < 10    ? "  "
                                          : offset < 100 ? " "
                                                         : "") +
                              std::to_string(offset) + ":";
    for (const std::string& line : test_support::lines_of(listing)) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return "";
}

// gpioinfo's line of a free input line: libgpiod 1.6 puts the quoted name, the consumer
// and the direction right-aligned in 12, 12 and 7 columns, then the active state; libgpiod 2 the
// quoted name left-aligned in 16, after a tab.
std::string unused_line(unsigned offset, const std::string& name)
{
    const std::string number = std::string(offset < 10 ? "  " : " ") + std::to_string(offset);
    const std::string quoted = "\"" + name + "\"";
    const auto pad = [](const std::string& text, std::size_t width) {
        return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
    };
    if (libgpiod2()) {
        return "\tline " + number + ":\t" + quoted +
               std::string(quoted.size() >= 16 ? 0 : 16 - quoted.size(), ' ') + "\tinput";
    }
    return "\tline " + number + ": " + pad(quoted, 12) + " " + pad("unused", 12) + " " +
           pad("input", 7) + "  active-high ";
}

// Waits until a request holds the line (or, with held false, until none does); false past
// the timeout.
bool wait_held(const test_support::Gpio_chips& chips, unsigned line, bool held = true)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (chips.line_held(0, line) != held) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(GpioTools, GpioinfoListsThePi4ControllerWithItsLinesNamed)
{
    const Outcome outcome = test_support::run(tool(chips, "gpioinfo", {}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, "");
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 59u) << outcome.out;
    EXPECT_EQ(lines[0], "gpiochip0 - 58 lines:");
    EXPECT_EQ(listed_line(outcome.out, 0), unused_line(0, "ID_SDA"));
    EXPECT_EQ(listed_line(outcome.out, 2), unused_line(2, "GPIO2"));
    EXPECT_EQ(listed_line(outcome.out, 27), unused_line(27, "GPIO27"));
    EXPECT_EQ(listed_line(outcome.out, 28), unused_line(28, "RGMII_MDIO"));
    EXPECT_EQ(listed_line(outcome.out, 57), unused_line(57, "RGMII_TXD3"));

    // gpiodetect finds it by the same listing of /dev, and tells its label.
    const Outcome detected = test_support::run(tool(chips, "gpiodetect", {}));
    EXPECT_EQ(test_support::describe(detected), test_support::exited_with(0));
    EXPECT_EQ(detected.out, "gpiochip0 [pinctrl-bcm2711] (58 lines)\n");
}

// gpioset drives a line and lets it go; gpioget makes it an input and reads the level it
// kept. Active-low turns the values round, not the pin.
struct Words {
    std::vector<std::string> set; // gpioset's
    std::vector<std::string> get; // gpioget's
    std::string read;             // what gpioget prints
};

struct Round_trip {
    const char* name;
    unsigned line;
    int level; // the pin's level afterwards
    Words v1;
    Words v2;
};

// gpioset's words for one line at one value, which leave it set once gpioset has ended.
std::vector<std::string> set_once(unsigned line, int value)
{
    const std::string assignment = std::to_string(line) + "=" + std::to_string(value);
    return either(std::vector<std::string>{"gpiochip0", assignment},
                  std::vector<std::string>{"-t0", "-c", "gpiochip0", assignment});
}

class GpioRoundTrip : public GpioTools, public testing::WithParamInterface<Round_trip> {};

TEST_P(GpioRoundTrip, GpiosetDrivesTheLineAndGpiogetReadsItBack)
{
    const Round_trip& c = GetParam();
    const Words& words = either(c.v1, c.v2);
    // From the opposite level, so that the set is seen to change it.
    const Outcome first =
        test_support::run(tool(chips, "gpioset", set_once(c.line, c.level != 0 ? 0 : 1)));
    ASSERT_EQ(test_support::describe(first), test_support::exited_with(0)) << first.err;
    ASSERT_EQ(chips.level(0, c.line), c.level != 0 ? 0 : 1);

    const Outcome set = test_support::run(tool(chips, "gpioset", words.set));
    EXPECT_EQ(test_support::describe(set), test_support::exited_with(0));
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(chips.level(0, c.line), c.level);
    EXPECT_FALSE(chips.line_held(0, c.line)) << "released when gpioset ended";

    const Outcome get = test_support::run(tool(chips, "gpioget", words.get));
    EXPECT_EQ(test_support::describe(get), test_support::exited_with(0));
    EXPECT_EQ(get.out, words.read);
    EXPECT_EQ(get.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GpioRoundTrip,
    testing::Values(
        Round_trip{
            "High",
            17,
            1,
            {{"gpiochip0", "17=1"}, {"gpiochip0", "17"}, "1\n"},
            {{"-t0", "-c", "gpiochip0", "17=1"}, {"-c", "gpiochip0", "17"}, "\"17\"=active\n"}},
        Round_trip{
            "Low",
            17,
            0,
            {{"gpiochip0", "17=0"}, {"gpiochip0", "17"}, "0\n"},
            {{"-t0", "-c", "gpiochip0", "17=0"}, {"-c", "gpiochip0", "17"}, "\"17\"=inactive\n"}},
        // The chip by its label (libgpiod 1.6), the line by its name (libgpiod 2).
        Round_trip{"ByLabelOrName",
                   2,
                   1,
                   {{"pinctrl-bcm2711", "2=1"}, {"pinctrl-bcm2711", "2"}, "1\n"},
                   {{"-t0", "GPIO2=1"}, {"GPIO2"}, "\"GPIO2\"=active\n"}},
        Round_trip{"ActiveLowSetReadPlain",
                   22,
                   0,
                   {{"-l", "gpiochip0", "22=1"}, {"gpiochip0", "22"}, "0\n"},
                   {{"-t0", "-l", "-c", "gpiochip0", "22=1"},
                    {"-c", "gpiochip0", "22"},
                    "\"22\"=inactive\n"}},
        Round_trip{"ActiveLowBothWays",
                   22,
                   0,
                   {{"-l", "gpiochip0", "22=1"}, {"-l", "gpiochip0", "22"}, "1\n"},
                   {{"-t0", "-l", "-c", "gpiochip0", "22=1"},
                    {"-l", "-c", "gpiochip0", "22"},
                    "\"22\"=active\n"}},
        Round_trip{"TwoLinesAtOnce",
                   6,
                   1,
                   {{"gpiochip0", "5=1", "6=1"}, {"gpiochip0", "5", "6"}, "1 1\n"},
                   {{"-t0", "-c", "gpiochip0", "5=1", "6=1"},
                    {"-c", "gpiochip0", "5", "6"},
                    "\"5\"=active \"6\"=active\n"}}),
    [](const testing::TestParamInfo<Round_trip>& param) { return std::string(param.param.name); });

// gpioset holding GPIO 2 high until it is stopped.
std::unique_ptr<test_support::Child> hold_gpio2(const test_support::Gpio_chips& chips)
{
    using Strings = std::vector<std::string>;
    return test_support::start(tool(
        chips, "gpioset",
        either(Strings{"--mode=signal", "gpiochip0", "2=1"}, Strings{"-c", "gpiochip0", "2=1"})));
}

// A line that a running gpioset holds is busy for every other request, and gpioinfo shows
// who holds it; once gpioset has ended, the line is free again and keeps its level.
// libgpiod 1.6's gpioset ends at SIGTERM as it ends by itself, closing the line; libgpiod
// 2's is ended by it, and the line is free once umockdev sees the program gone.
TEST_F(GpioTools, AHeldLineIsBusyUntilItsHolderEnds)
{
    using Strings = std::vector<std::string>;
    auto holder = hold_gpio2(chips);
    ASSERT_TRUE(wait_held(chips, 2));

    const Strings get = either(Strings{"gpiochip0", "2"}, Strings{"-c", "gpiochip0", "2"});
    const Outcome busy = test_support::run(tool(chips, "gpioget", get));
    EXPECT_EQ(test_support::describe(busy), test_support::exited_with(1));
    EXPECT_EQ(busy.out, "");
    EXPECT_EQ(busy.err,
              either<std::string>(
                  "/usr/bin/gpioget: error reading GPIO values: Device or resource busy\n",
                  "/usr/bin/gpioget: unable to request lines: Device or resource busy\n"));
    const Outcome info = test_support::run(
        tool(chips, "gpioinfo", either(Strings{"gpiochip0"}, Strings{"-c", "gpiochip0", "2"})));
    EXPECT_EQ(
        either(listed_line(info.out, 2), info.out),
        either<std::string>("\tline   2:      \"GPIO2\"    \"gpioset\"  output  active-high [used]",
                            "gpiochip0 2\t\"GPIO2\"         \toutput consumer=\"gpioset\"\n"));

    const Outcome ended = test_support::stop(*holder, SIGTERM);
    EXPECT_EQ(test_support::describe(ended),
              either(test_support::exited_with(0), test_support::ended_by(SIGTERM)));
    EXPECT_TRUE(wait_held(chips, 2, false));
    const Outcome free = test_support::run(tool(chips, "gpioget", get));
    EXPECT_EQ(test_support::describe(free), test_support::exited_with(0));
    EXPECT_EQ(free.out, either<std::string>("1\n", "\"2\"=active\n"));
}

// A holder killed outright never closes its line: the line is free all the same as soon
// as the holder has ended, as the kernel frees a dead program's descriptors.
TEST_F(GpioTools, AKilledHoldersLineIsFreeOnceItHasEnded)
{
    auto holder = hold_gpio2(chips);
    ASSERT_TRUE(wait_held(chips, 2));
    const Outcome killed = test_support::stop(*holder, SIGKILL);
    EXPECT_EQ(test_support::describe(killed), test_support::ended_by(SIGKILL));

    const Outcome set = test_support::run(tool(chips, "gpioset", set_once(2, 0)));
    EXPECT_EQ(test_support::describe(set), test_support::exited_with(0));
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(chips.level(0, 2), 0);
}

// The launcher with --gpio backend: the simulated controller on the board that runs the
// program, as a user runs it.
test_support::Launch launcher(std::vector<std::string> arguments)
{
    std::vector<std::string> words = {"--gpio", "backend"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return test_support::native_launch(test_support::native_program_path("sim_board_run"), words);
}

constexpr const char* board_notice =
    "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a simulated MCP3564 "
    "converter (Ctrl-C stops)\n"
    "sim_board_run: /dev/gpiochip0 is a simulated Raspberry Pi 4 GPIO controller "
    "(pinctrl-bcm2711, 58 lines)\n";

// The launcher takes no arguments for its program yet: gpioinfo runs through a script.
TEST_F(GpioTools, GpioinfoUnderTheLauncherListsTheControllerThroughAScript)
{
    test_support::Temporary_folder folder;
    const std::string script = folder.path("gpioinfo chip");
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // The chip by its label (libgpiod 1.6) or its name (libgpiod 2).
        std::fputs(either<std::string>("#!/bin/sh\nexec gpioinfo pinctrl-bcm2711\n",
                                       "#!/bin/sh\nexec gpioinfo -c gpiochip0\n")
                       .c_str(),
                   file);
        ASSERT_EQ(std::fclose(file), 0);
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const Outcome outcome = test_support::run(launcher({script}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, board_notice);
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 59u) << outcome.out;
    EXPECT_EQ(lines[0], "gpiochip0 - 58 lines:");
    EXPECT_EQ(listed_line(outcome.out, 2), unused_line(2, "GPIO2"));
}

// led_blink on the workbench's GPIO backend (the one the package ships), not the
// stand-in: its pin, GPIO 2 of the simulated controller, toggles in the capture, low
// first, then high, low, ... as the backend drives it, one change per write.
TEST_F(GpioTools, LedBlinkOnTheBackendTogglesGpio2InTheCapture)
{
    constexpr std::size_t limit = 200;
    test_support::Temporary_file capture;
    test_support::Launch launch =
        launcher({"--capture", capture.path(), "--capture-limit", std::to_string(limit),
                  test_support::native_program_path("led_blink")});
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    EXPECT_EQ(child->read_line(10s), test_support::blink_start_line);
    EXPECT_EQ(child->read_line(10s), test_support::blink_set_up_line);
    // Until the capture holds its limit of changes.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (vcd_read::parse(test_support::read_file(capture.path())).lines["gpio2"].size() <
               limit + 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err.rfind(board_notice, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find(sim_board::gpio_notice), std::string::npos)
        << "led_blink ran on the stand-in";

    const vcd_read::Dump dump = vcd_read::parse(test_support::read_file(capture.path()));
    EXPECT_TRUE(dump.in_order);
    ASSERT_EQ(dump.lines.count("gpio2"), 1u);
    const std::vector<vcd_read::Change>& levels = dump.lines.at("gpio2");
    ASSERT_EQ(levels.size(), limit + 1);
    EXPECT_EQ(levels[0], (vcd_read::Change{0, 0}));
    for (std::size_t i = 1; i < levels.size(); ++i) {
        ASSERT_EQ(levels[i].level, i % 2 == 1 ? 1 : 0) << "change " << i;
    }
    EXPECT_EQ(sigrok::edges(capture.path(), "gpio2", "rising").size(), limit / 2);
    EXPECT_EQ(sigrok::edges(capture.path(), "gpio2", "falling").size(), limit / 2);
}

// --gpio is explained in the usage and takes only its two words.
TEST(GpioOption, ExplainedInTheUsageAndOnlyStandinOrBackendTaken)
{
    const Outcome help = test_support::run(test_support::native_launch(
        test_support::native_program_path("sim_board_run"), {"--help"}));
    EXPECT_EQ(test_support::describe(help), test_support::exited_with(0));
    EXPECT_NE(help.out.find("\n  --gpio standin|backend  "), std::string::npos) << help.out;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--gpio", "wiringpi", "led_blink"},
          std::vector<std::string>{"--gpio", "", "led_blink"},
          std::vector<std::string>{"--gpio", "backend", "--gpio", "standin", "led_blink"},
          std::vector<std::string>{"--gpio"}}) {
        const Outcome refused = test_support::run(
            test_support::native_launch(test_support::native_program_path("sim_board_run"), words));
        EXPECT_EQ(test_support::describe(refused), test_support::exited_with(2)) << words[1];
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("usage: ", 0), 0u) << refused.err;
    }
}

} // namespace

// The simulated board's GPIO controller under clients that nobody here wrote, run as a
// user runs them: sim_board_run --gpio backend, then libgpiod's tools (Debian's gpiod) by
// name, or a shell running several of them on one board, since each launcher is a board of
// its own. They list the Raspberry Pi 4's controller, set and read its lines and find a held
// line busy; led_blink drives GPIO 2 on it through the GPIO backend, and so does a program
// on PATH that is not beside the launcher. Judged on the tools' output and status. The
// tools take other words and print other lines from libgpiod 2 on (Debian 13) than in
// libgpiod 1.6 (Debian 12): each case says both.
#include "Child.h"
#include "Files.h"
#include "Gpio_chips.h"
#include "Gpio_record.h"
#include "Gpio_tools.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Texts.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gpio_tools;

using namespace std::chrono_literals;
using test_support::Outcome;

// Words joined into a line of a script (none of them holds what the shell would change).
std::string command(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// gpiodetect's listing of the Raspberry Pi 4's chips.
const std::string pi4_chips = "gpiochip0 [pinctrl-bcm2711] (58 lines)\n"
                              "gpiochip1 [raspberrypi-exp-gpio] (8 lines)\n";

const std::string board_notice = test_support::launcher_backend_notice;

// The launcher's tests' fixture (a TMPDIR of the test's own, left empty), with the tools.
class GpioTools : public Gpio_tools_test {
  protected:
    // sim_board_run --gpio backend with these words after it.
    test_support::Launch on_backend(std::vector<std::string> words) const
    {
        words.insert(words.begin(), {"--gpio", "backend"});
        return launcher(words);
    }

    // One shell under the launcher running script on one board, with helpers: "await
    // COMMAND" runs COMMAND until it succeeds (20 s at most), "held" tells whether a gpioset
    // holds a line, "released" the opposite. The scripts wait for a program that a signal
    // ends with their standard error on /dev/null, where the shell would say "Killed".
    test_support::Launch on_one_board(const std::string& script) const
    {
        return on_backend({"/bin/sh", "-c",
                           "await() { n=0; until \"$@\"; do n=$((n + 1)); if [ $n -ge 400 ]; "
                           "then echo \"waited too long: $*\" >&2; exit 9; fi; sleep 0.05; "
                           "done; }\n"
                           "held() { gpioinfo | grep -q '\"gpioset\"'; }\n"
                           "released() { ! held; }\n" +
                               script});
    }
};

// A Pi always has its GPIO controllers, whichever library a program uses: with no option
// the board lists the same chips, lines and names as under --gpio backend.
TEST_F(GpioTools, TheControllersAreOnTheBoardWithoutAnOption)
{
    for (const char* tool : {"gpiodetect", "gpioinfo"}) {
        SCOPED_TRACE(tool);
        const Outcome plain = test_support::run(test_support::sim_board_launch({tool}));
        const Outcome backend = test_support::run(launcher({tool}));
        EXPECT_EQ(test_support::describe(plain), test_support::exited_with(0));
        EXPECT_EQ(plain.err, test_support::launcher_notice);
        EXPECT_NE(plain.out.find(std::string(tool) == "gpioinfo"
                                     ? "gpiochip0 - 58 lines:"
                                     : "gpiochip0 [pinctrl-bcm2711] (58 lines)"),
                  std::string::npos)
            << plain.out;
        EXPECT_EQ(plain.out, backend.out);
    }
}

// gpioinfo lists the controller, found by itself (first, before the firmware's expander),
// by its label (libgpiod 1.6) or by its name (libgpiod 2).
TEST_F(GpioTools, GpioinfoListsThePi4ControllerWithItsLinesNamed)
{
    using Strings = std::vector<std::string>;
    for (const Strings& chip :
         {Strings{}, either(Strings{"pinctrl-bcm2711"}, Strings{"-c", "gpiochip0"})}) {
        Strings words = {"gpioinfo"};
        words.insert(words.end(), chip.begin(), chip.end());
        SCOPED_TRACE(command(words));
        const Outcome outcome = test_support::run(on_backend(words));
        EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
        EXPECT_EQ(outcome.err, board_notice);
        const std::vector<std::string> lines = test_support::lines_of(outcome.out);
        ASSERT_EQ(lines.size(), chip.empty() ? 59u + 9u : 59u) << outcome.out;
        EXPECT_EQ(lines[0], "gpiochip0 - 58 lines:");
        if (chip.empty()) {
            EXPECT_EQ(lines[59], "gpiochip1 - 8 lines:");
        }
        EXPECT_EQ(listed_line(outcome.out, 0), unused_line(0, "ID_SDA"));
        EXPECT_EQ(listed_line(outcome.out, 2), unused_line(2, "GPIO2"));
        EXPECT_EQ(listed_line(outcome.out, 27), unused_line(27, "GPIO27"));
        EXPECT_EQ(listed_line(outcome.out, 28), unused_line(28, "RGMII_MDIO"));
        EXPECT_EQ(listed_line(outcome.out, 57), unused_line(57, "RGMII_TXD3"));
    }

    // gpiodetect finds it by the same listing of /dev, and tells its label.
    const Outcome detected = test_support::run(on_backend({"gpiodetect"}));
    EXPECT_EQ(test_support::describe(detected), test_support::exited_with(0));
    EXPECT_EQ(detected.out, pi4_chips);
    EXPECT_EQ(detected.err, board_notice);
}

// gpioset drives a line and lets it go, and the line stays driven, as Raspberry Pi OS's
// kernel keeps a released output (sim_gpioN/value tells its level); gpioget makes it an
// input, which reads the line's pull (the BCM2711's at reset: up on GPIO 0 to 8, down on 9
// to 27), not the level driven before. Active-low turns the values round, not the pin. All
// on one board: a first gpioset drives the line to the opposite level, so that the second
// is seen to change it.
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
    const std::string opposite = command(set_once(c.line, c.level != 0 ? 0 : 1));
    // gpioget finds the line free: gpioset let it go when it ended.
    const Outcome outcome = test_support::run(on_one_board(
        "gpioset " + opposite + "; echo \"first $?\"\n" + "gpioset " + command(words.set) +
        "; echo \"set $?\"\ncat /sys/bus/gpio/devices/gpiochip0/sim_gpio" + std::to_string(c.line) +
        "/value\ngpioget " + command(words.get) + "; echo \"get $?\"\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out,
              "first 0\nset 0\n" + std::to_string(c.level) + "\n" + words.read + "get 0\n");
    EXPECT_EQ(outcome.err, board_notice);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GpioRoundTrip,
    testing::Values(
        Round_trip{
            "High",
            17,
            1,
            {{"gpiochip0", "17=1"}, {"gpiochip0", "17"}, "0\n"},
            {{"-t0", "-c", "gpiochip0", "17=1"}, {"-c", "gpiochip0", "17"}, "\"17\"=inactive\n"}},
        Round_trip{"LowOnAPulledUpLine",
                   4,
                   0,
                   {{"gpiochip0", "4=0"}, {"gpiochip0", "4"}, "1\n"},
                   {{"-t0", "-c", "gpiochip0", "4=0"}, {"-c", "gpiochip0", "4"}, "\"4\"=active\n"}},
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

// A script's lines that start gpioset holding GPIO 2 high in the background, as $holder,
// and wait until it holds the line.
std::string hold_gpio2()
{
    return either<std::string>("gpioset --mode=signal gpiochip0 2=1", "gpioset -c gpiochip0 2=1") +
           " & holder=$!\nawait held\n";
}

// gpioget's words for GPIO 2.
std::string get_gpio2()
{
    return either<std::string>("gpioget gpiochip0 2", "gpioget -c gpiochip0 2");
}

// A line that a running gpioset holds is busy for every other request, and gpioinfo shows
// who holds it; once gpioset has ended, the line is free again and keeps its level.
// libgpiod 1.6's gpioset ends at SIGTERM as it ends by itself, closing the line; libgpiod
// 2's is ended by it, and the line is free once umockdev sees the program gone.
TEST_F(GpioTools, AHeldLineIsBusyUntilItsHolderEnds)
{
    const Outcome outcome = test_support::run(on_one_board(
        hold_gpio2() + get_gpio2() + "; echo \"busy $?\"\n" +
        either<std::string>("gpioinfo gpiochip0 | grep 'line   2:'", "gpioinfo -c gpiochip0 2") +
        "\nkill -TERM $holder; wait $holder 2>/dev/null; echo \"holder $?\"\n"
        "await released\n" +
        get_gpio2() + "; echo \"free $?\"\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out,
              "busy 1\n" +
                  either<std::string>(
                      "\tline   2:      \"GPIO2\"    \"gpioset\"  output  active-high [used]\n"
                      "holder 0\n1\n",
                      "gpiochip0 2\t\"GPIO2\"         \toutput consumer=\"gpioset\"\n"
                      "holder 143\n\"2\"=active\n") +
                  "free 0\n");
    EXPECT_EQ(outcome.err,
              board_notice + either<std::string>(
                                 "gpioget: error reading GPIO values: Device or resource busy\n",
                                 "gpioget: unable to request lines: Device or resource busy\n"));
}

// A holder killed outright never closes its line: the line is free all the same as soon
// as the holder has ended, as the kernel frees a dead program's descriptors.
TEST_F(GpioTools, AKilledHoldersLineIsFreeOnceItHasEnded)
{
    const Outcome outcome = test_support::run(on_one_board(
        hold_gpio2() + "kill -KILL $holder; wait $holder 2>/dev/null; echo \"holder $?\"\n" +
        "gpioset " + command(set_once(2, 0)) + "; echo \"set $?\"\n" +
        "cat /sys/bus/gpio/devices/gpiochip0/sim_gpio2/value\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, "holder 137\nset 0\n0\n");
    EXPECT_EQ(outcome.err, board_notice);
}

// led_blink on the workbench's GPIO backend (the one the package ships), not the
// stand-in: its pin, GPIO 2 of the simulated controller, toggles in the capture: high
// first (its pull-up at reset), low once led_blink makes it an output, then high, low, ...
// as the backend drives it, one change per write.
TEST_F(GpioTools, LedBlinkOnTheBackendTogglesGpio2InTheCapture)
{
    constexpr std::size_t limit = 200;
    test_support::Temporary_file capture;
    test_support::Launch launch = on_backend(
        {"--capture", capture.path(), "--capture-limit", std::to_string(limit), "led_blink"});
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    EXPECT_EQ(child->read_line(10s), test_support::texts::blink_start);
    EXPECT_EQ(child->read_line(10s), test_support::texts::blink_set_up);
    // Until the capture holds its limit of changes.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::parse(test_support::read_file(capture.path()))
                       .lines["gpio2"]
                       .size() >= limit + 1;
        },
        "the capture holding its limit of changes"));
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err.rfind(board_notice, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find(test_support::texts::standin_notice), std::string::npos)
        << "led_blink ran on the stand-in";

    const test_support::Dump dump = test_support::parse(test_support::read_file(capture.path()));
    EXPECT_TRUE(dump.in_order);
    ASSERT_EQ(dump.lines.count("gpio2"), 1u);
    const std::vector<test_support::Change>& levels = dump.lines.at("gpio2");
    ASSERT_EQ(levels.size(), limit + 1);
    EXPECT_EQ(levels[0], (test_support::Change{0, 1}));
    for (std::size_t i = 1; i < levels.size(); ++i) {
        ASSERT_EQ(levels[i].level, i % 2 == 1 ? 0 : 1) << "change " << i;
    }
    EXPECT_EQ(test_support::edges(capture.path(), "gpio2", "rising").size(), limit / 2);
    EXPECT_EQ(test_support::edges(capture.path(), "gpio2", "falling").size(), limit / 2);
}

// A program found on PATH in a folder of no workbench tree (here led_blink under another
// name, linked there) gets the board's libraries from the launcher's own tree: the
// wiringPi stand-in by default, the GPIO line library under --gpio backend.
class GpioOnPath : public GpioTools {
  protected:
    void SetUp() override
    {
        GpioTools::SetUp();
        ASSERT_EQ(symlink(test_support::native_program_path("led_blink").c_str(),
                          folder.path("blink").c_str()),
                  0);
    }
    // launch with the folder first on PATH.
    test_support::Launch on_path(test_support::Launch launch) const
    {
        const char* path = std::getenv("PATH");
        launch.environment.push_back("PATH=" + folder.path() + ":" + (path != nullptr ? path : ""));
        return launch;
    }
    test_support::Temporary_folder folder;
};

TEST_F(GpioOnPath, DrivesTheStandinByDefault)
{
    test_support::Launch launch = on_path(launcher({"blink"}));
    launch.stdout_to = test_support::Stdout_to::pipe;
    auto child = test_support::start(launch);
    EXPECT_EQ(child->read_line(10s), test_support::texts::blink_start);
    EXPECT_EQ(child->read_line(10s), test_support::texts::blink_set_up);
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, test_support::launcher_notice +
                               test_support::as_lines({test_support::texts::standin_notice}));
}

// The backend's request names the program as the line's consumer.
TEST_F(GpioOnPath, DrivesGpio2OfTheControllerUnderTheBackend)
{
    const Outcome outcome = test_support::run(on_path(on_one_board(
        "blink >/dev/null & blink=$!\n"
        "await sh -c 'gpioinfo | grep -q \"blink\"'\n" +
        either<std::string>("gpioinfo gpiochip0 | grep 'line   2:'", "gpioinfo -c gpiochip0 2") +
        "\nkill -TERM $blink; wait $blink 2>/dev/null; echo \"blink $?\"\n")));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out,
              either<std::string>(
                  "\tline   2:      \"GPIO2\"      \"blink\"  output  active-high [used]\n",
                  "gpiochip0 2\t\"GPIO2\"         \toutput consumer=\"blink\"\n") +
                  "blink 143\n");
    EXPECT_EQ(outcome.err, board_notice);
}

// A program of a workbench tree, given by a path from the current folder, that changes
// folder before it starts a client: the client still gets the tree's line library, which
// the launcher hands over from the root, and finds the controller.
TEST_F(GpioTools, AProgramByARelativePathKeepsTheBoardsLibrariesInAnotherFolder)
{
    test_support::Temporary_folder folder;
    const std::filesystem::path tree = folder.path("a tree");
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "lib/workbench/sim_board");
    const std::string bin_dir = test_support::native_program_path("sim_board_run");
    std::filesystem::create_symlink(
        test_support::gpio_line_library(bin_dir.substr(0, bin_dir.rfind('/'))),
        tree / "lib/workbench/sim_board/libsim_board_gpio_lines.so");
    test_support::write_script(tree / "bin/tools", "cd / && exec gpiodetect\n");

    test_support::Launch launch = test_support::native_launch(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" --gpio backend bin/tools", "sh", tree.string(),
                    test_support::native_program_path("sim_board_run")});
    launch.environment.push_back("TMPDIR=" + tmpdir());
    const Outcome outcome = test_support::run(launch);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, pi4_chips);
    EXPECT_EQ(outcome.err, board_notice);
}

} // namespace

// The simulated GPIO controller's events under clients nobody here wrote, on the launcher's
// board: an input driven from outside as the kernel's gpio-sim drives one (a pull written
// into sim_gpioN/pull in the chip's sysfs folder, its level read from sim_gpioN/value), seen
// by libgpiod's gpiomon and by python3-libgpiod as an edge (debounced by libgpiod 2's
// gpiomon and python3-libgpiod); line-information changes seen by libgpiod 2's gpionotify.
// Each script waits for the evidence that its client listens before it drives the line.
#include "Child.h"
#include "Gpio_tools.h"
#include "Program_lines.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace gpio_tools;

const std::string sim_gpio17 = "/sys/bus/gpio/devices/gpiochip0/sim_gpio17";

// A shell on the launcher's board running script (its $1 the word given), with "await
// COMMAND", which runs COMMAND until it succeeds (20 s at most), and "used_by NAME",
// whether a line of gpiochip0 is used by NAME.
class GpioEvents : public Gpio_tools_test {
  protected:
    test_support::Launch on_board(const std::string& script, const std::string& word = "") const
    {
        return launcher({"/bin/sh", "-c",
                         "await() { n=0; until \"$@\"; do n=$((n + 1)); if [ $n -ge 400 ]; "
                         "then echo \"waited too long: $*\" >&2; exit 9; fi; sleep 0.05; "
                         "done; }\n"
                         "used_by() { gpioinfo " +
                             either<std::string>("gpiochip0", "-c gpiochip0") +
                             " | grep -q \"\\\"$1\\\"\"; }\n" + script,
                         "sh", word});
    }
};

// For the tests of python3-libgpiod: failed where it is missing.
void need_python_libgpiod()
{
    test_support::need_tool(
        access("/usr/bin/python3", X_OK) == 0 &&
                test_support::run(
                    test_support::native_launch("/usr/bin/python3", {"-c", "import gpiod"}))
                    .exited
            ? ""
            : "python3-libgpiod is not installed (Debian: python3-libgpiod)");
}

// gpiomon waits for one edge of GPIO 17 (pulled down at reset); a pull-up written into
// its sim_gpio17/pull rises the line: one rising edge, then gpiomon ends; the line's
// value reads 1 from then on.
TEST_F(GpioEvents, GpiomonSeesARisingEdgeWhenAPullUpIsWritten)
{
    const std::string monitor =
        either<std::string>("gpiomon -n 1 gpiochip0 17", "gpiomon -n 1 -c gpiochip0 17");
    const Outcome outcome = test_support::run(on_board(
        "cat " + sim_gpio17 + "/value\n" + monitor + " & monitor=$!\nawait used_by gpiomon\n" +
        "echo pull-up > " + sim_gpio17 + "/pull\nwait $monitor; echo \"monitor $?\"\ncat " +
        sim_gpio17 + "/value\ncat " + sim_gpio17 + "/pull\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 5u) << outcome.out;
    EXPECT_EQ(lines[0], "0");
    // libgpiod 1.6: "event:  RISING EDGE offset: 17 timestamp: [   SECONDS.NANOSECONDS]";
    // libgpiod 2: the time, the edge and the line, tab-separated.
    const std::regex edge(
        either<std::string>(R"(event:  RISING EDGE offset: 17 timestamp: \[ *[0-9]+\.[0-9]{9}\])",
                            "[0-9]+\\.[0-9]{9}\trising\t.*17.*"));
    EXPECT_TRUE(std::regex_match(lines[1], edge)) << lines[1];
    EXPECT_EQ(lines[2], "monitor 0");
    EXPECT_EQ(lines[3], "1");
    EXPECT_EQ(lines[4], "pull-up");
}

// python3-libgpiod (Debian 12's binds libgpiod 1.6) requests both edges of GPIO 4
// (pulled up at reset) and waits: a pull-down falls the line, a pull-up raises it again.
TEST_F(GpioEvents, PythonLibgpiodSeesBothEdges)
{
    need_python_libgpiod();
    // Debian 12's binding is libgpiod 1.6's; Debian 13's, libgpiod 2's (request_lines).
    const std::string client = either<std::string>(
        "import gpiod, sys\n"
        "chip = gpiod.Chip('gpiochip0')\n"
        "line = chip.get_line(4)\n"
        "line.request(consumer='edges', type=gpiod.LINE_REQ_EV_BOTH_EDGES)\n"
        "for _ in range(2):\n"
        "    if not line.event_wait(sec=20):\n"
        "        sys.exit('no edge')\n"
        "    event = line.event_read()\n"
        "    print('rising' if event.type == gpiod.LineEvent.RISING_EDGE else 'falling', "
        "flush=True)\n",
        "import gpiod, sys\n"
        "from datetime import timedelta\n"
        "from gpiod.line import Edge\n"
        "settings = gpiod.LineSettings(edge_detection=Edge.BOTH)\n"
        "with gpiod.request_lines('/dev/gpiochip0', consumer='edges',\n"
        "                         config={4: settings}) as request:\n"
        "    seen = 0\n"
        "    while seen < 2:\n"
        "        if not request.wait_edge_events(timedelta(seconds=20)):\n"
        "            sys.exit('no edge')\n"
        "        for event in request.read_edge_events():\n"
        "            rising = event.event_type == event.Type.RISING_EDGE\n"
        "            print('rising' if rising else 'falling', flush=True)\n"
        "            seen += 1\n");
    const std::string sim_gpio4 = "/sys/bus/gpio/devices/gpiochip0/sim_gpio4";
    const Outcome outcome = test_support::run(
        on_board("/usr/bin/python3 -c \"$1\" & client=$!\nawait used_by edges\n"
                 "echo pull-down > " +
                     sim_gpio4 + "/pull\nawait grep -q 0 " + sim_gpio4 + "/value\necho pull-up > " +
                     sim_gpio4 + "/pull\nwait $client; echo \"client $?\"\n",
                 client));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, "falling\nrising\nclient 0\n");
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
}

// libgpiod 2's gpiomon debounces GPIO 17 for a second (Debian 12's libgpiod 1.6 speaks
// uAPI v1, which has no debounce): a bounce, the line up and back down, gives no event;
// the line up and held gives one rising edge, the whole period after the change
// (debounce_work_func stamps it then, on the realtime clock gpiomon asked for).
TEST_F(GpioEvents, GpiomonDebouncedSeesOnlyTheHeldChange)
{
    if (!libgpiod2()) {
        GTEST_SKIP() << "libgpiod 1.6's gpiomon has no debounce period (libgpiod 2, Debian 13, "
                        "has)";
    }
    const std::string value = sim_gpio17 + "/value";
    const std::string pull = sim_gpio17 + "/pull";
    const Outcome outcome = test_support::run(
        on_board("gpiomon -n 1 -p 1s -E realtime -F '%E %o %S' -c gpiochip0 17 & monitor=$!\n"
                 "await used_by gpiomon\n"
                 "echo pull-up > " +
                 pull + "; await grep -q 1 " + value + "\necho pull-down > " + pull +
                 "; await grep -q 0 " + value + "\ndate +%s.%N\necho pull-up > " + pull +
                 "\nwait $monitor; echo \"monitor $?\"\ncat " + value + "\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 4u) << outcome.out;
    const std::regex edge("rising 17 ([0-9]+\\.[0-9]{9})");
    std::smatch at;
    ASSERT_TRUE(std::regex_match(lines[1], at, edge)) << lines[1];
    const double held = std::stod(lines[0]);
    const double stamped = std::stod(at[1].str());
    EXPECT_GE(stamped, held + 1.0) << outcome.out;
    EXPECT_LT(stamped, held + 6.0) << outcome.out;
    EXPECT_EQ(lines[2], "monitor 0");
    EXPECT_EQ(lines[3], "1");
}

// python3-libgpiod 2 (Debian 13's) reads a line debounced for a second without edge
// detection: the level from before a change until the change has held for the period,
// then the new one (debounced_value, as linereq_get_values reads it).
TEST_F(GpioEvents, PythonLibgpiodReadsTheDebouncedValue)
{
    if (!libgpiod2()) {
        GTEST_SKIP() << "Debian 12's python3-libgpiod binds libgpiod 1.6, which has no debounce "
                        "(libgpiod 2, Debian 13, has)";
    }
    need_python_libgpiod();
    const std::string client =
        "import gpiod, sys, time\n"
        "from datetime import timedelta\n"
        "from gpiod.line import Direction, Value\n"
        "settings = gpiod.LineSettings(direction=Direction.INPUT,\n"
        "                              debounce_period=timedelta(seconds=1))\n"
        "with gpiod.request_lines('/dev/gpiochip0', consumer='debounced',\n"
        "                         config={17: settings}) as request:\n"
        "    start = time.monotonic()\n"
        "    with open(sys.argv[1], 'w') as pull:\n"
        "        pull.write('pull-up\\n')\n"
        "    print(request.get_value(17).name, flush=True)\n"
        "    while request.get_value(17) != Value.ACTIVE:\n"
        "        if time.monotonic() - start > 20:\n"
        "            sys.exit('never active')\n"
        "        time.sleep(0.01)\n"
        "    print(request.get_value(17).name, '%.3f' % (time.monotonic() - start))\n";
    const Outcome outcome =
        test_support::run(on_board("/usr/bin/python3 -c \"$1\" " + sim_gpio17 + "/pull\n", client));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 2u) << outcome.out;
    EXPECT_EQ(lines[0], "INACTIVE");
    std::smatch waited;
    ASSERT_TRUE(std::regex_match(lines[1], waited, std::regex("ACTIVE ([0-9]+\\.[0-9]{3})")))
        << lines[1];
    EXPECT_GE(std::stod(waited[1].str()), 1.0) << lines[1];
    EXPECT_LT(std::stod(waited[1].str()), 6.0) << lines[1];
}

// libgpiod 2's gpionotify watches GPIO 17 for one request of the line: a gpioset that
// requests it is one ("requested"). Only requests are watched for: a watch that begins
// while a gpioset holds the line sees its release first. libgpiod 1.6 has no such tool;
// its uAPI v1 watch and v2's are asked of the chips by gpio_uapi_probe in gpio_chips_test.
TEST_F(GpioEvents, GpionotifySeesTheLineRequested)
{
    if (!libgpiod2()) {
        GTEST_SKIP() << "libgpiod 1.6 has no gpionotify (libgpiod 2, Debian 13, has)";
    }
    // gpionotify is watching once a request of the line reaches it: requests until it ends.
    const Outcome outcome = test_support::run(
        on_board("gpionotify -n 1 -e requested -c gpiochip0 17 & notify=$!\n"
                 "await sh -c \"gpioset -t0 -c gpiochip0 17=1; ! kill -0 $notify 2>/dev/null\"\n"
                 "wait $notify; echo \"notify $?\"\n"));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 2u) << outcome.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+\\.[0-9]{9}\trequested\t.*17.*")))
        << lines[0];
    EXPECT_EQ(lines[1], "notify 0");
}

} // namespace

// What a program inherits under the launcher, end to end: its caller's loader paths, its
// standard descriptors however they were left, its caller's signal mask and dispositions.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Process_state.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::exited_with;
using test_support::Launch;
using test_support::Outcome;
using test_support::start;
using test_support::stop;
using SimBoardRun = test_support::Launcher_test;
using test_support::caller;
using test_support::caller_with_redirections;
using test_support::has_ended;

// The probe of this build tree (SIGNAL_PROBE: its path inside the tree).
std::string signal_probe()
{
    return test_support::build_tree_path(SIGNAL_PROBE);
}

// The caller's own LD_PRELOAD and LD_LIBRARY_PATH reach the program after the board's:
// what the program gets is what it gets without them, then the caller's.
struct Loader_case : test_support::Named_case {
    const char* variable;
    const char* value;
};

class SimBoardRunLoader : public SimBoardRun, public testing::WithParamInterface<Loader_case> {};

TEST_P(SimBoardRunLoader, TheCallersValueComesAfterTheBoards)
{
    const Loader_case& c = GetParam();
    Launch launch = launcher({"sh", "-c", std::string("printf '%s' \"$") + c.variable + "\""});
    const Outcome alone = test_support::run(launch);
    ASSERT_EQ(describe(alone), exited_with(0)) << alone.err;
    ASSERT_NE(alone.out, "") << "the board sets " << c.variable;
    launch.environment.push_back(std::string(c.variable) + "=" + c.value);
    const Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
    EXPECT_EQ(outcome.out, alone.out + ":" + c.value);
}

INSTANTIATE_TEST_SUITE_P(Variables, SimBoardRunLoader,
                         testing::Values(Loader_case{"Preload", "LD_PRELOAD", "libm.so.6"},
                                         Loader_case{"LibraryPath", "LD_LIBRARY_PATH",
                                                     "/nonexistent/a:/nonexistent/b"}),
                         test_support::case_name);

// Started with standard input, output and error closed, the program finds on each
// /dev/null opened the other way round (input for writing, output and error for reading):
// every read or write there fails with EBADF as on a closed descriptor, and no file of the
// launcher's nor umockdev's socket (which its preload opens at the program's first open())
// takes their numbers.
TEST_F(SimBoardRun, ClosedStandardDescriptorsFailForTheProgramAsClosedOnes)
{
    const std::string report = file("report");
    const std::string reporter =
        script("directions", "for fd in 0 1 2; do\n"
                             "  echo \"$fd $(readlink /proc/$$/fd/$fd) $(sed -n 's/^flags:\t//p' "
                             "/proc/$$/fdinfo/$fd)\" >> " +
                                 test_support::shell_quoted(report) + "\ndone\n");
    Launch launch = launcher({reporter});
    launch.tool = caller_with_redirections("<&- >&- 2>&-");
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(0));
    const std::map<int, std::string> descriptors =
        test_support::read_report(test_support::read_file(report));
    // The access mode is the flags' last octal digit: 0 for reading, 1 for writing.
    const std::map<int, std::string> expected = {
        {0, "/dev/null 1"}, {1, "/dev/null 0"}, {2, "/dev/null 0"}};
    for (const auto& [fd, line] : expected) {
        ASSERT_TRUE(descriptors.contains(fd)) << "descriptor " << fd << " closed";
        const std::string& seen = descriptors.at(fd);
        EXPECT_EQ(seen.substr(0, seen.find(' ')) + " " + seen.back(), line)
            << "descriptor " << fd << ": " << seen;
    }
}

// adc_reader with its output closed says so, as it does without the launcher, and ends
// with status 1; with its input and error closed it runs on.
TEST_F(SimBoardRun, AdcReaderSeesItsOutputClosed)
{
    Launch launch = launcher({"adc_reader"});
    launch.tool = caller_with_redirections(">&-");
    const Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err, test_support::launcher_notice +
                               test_support::texts::error_line(
                                   test_support::texts::spi_output_failed, std::strerror(EBADF)));
}

TEST_F(SimBoardRun, AdcReaderRunsWithStandardInputAndErrorClosed)
{
    Launch launch = launcher({"adc_reader"}, test_support::Stdout_to::file);
    launch.stdout_file = file("readings");
    launch.tool = caller_with_redirections("<&- 2>&-");
    const auto child = start(launch);
    // Its first block of readings, and it runs on.
    EXPECT_TRUE(test_support::eventually(
        [&] { return !test_support::read_file(launch.stdout_file).empty(); },
        "a block of readings"));
    EXPECT_FALSE(has_ended(child->pid())) << describe(child->wait(1s));
    EXPECT_EQ(describe(stop(*child, SIGTERM)), test_support::ended_by(SIGTERM));
}

// The program starts with the signals as the launcher's caller gave them, whatever the
// launcher changes for itself (it blocks the signals it takes, and gives SIGCHLD its
// default): the probe prints its own SigBlk and SigIgn the same under the launcher as when
// the caller starts it itself.
struct Caller_case : test_support::Named_case {
    std::vector<std::string> tool;
    std::vector<int> ignores; // what the caller sets, at the least
    std::vector<int> blocks;
};

// The masks of a probe's report: SigBlk, SigIgn; bit sig - 1 stands for sig. The C
// library's own two signals (32, 33) are left out: the C library takes them for itself
// as a process starts, and no program can see or set them.
std::map<std::string, unsigned long long> probe_masks(const std::string& report)
{
    const unsigned long long c_library_own = 3ULL << 31;
    std::map<std::string, unsigned long long> masks;
    for (const std::string& line : test_support::lines_of(report)) {
        const std::size_t colon = line.find(":\t");
        if (colon != std::string::npos) {
            masks[line.substr(0, colon)] =
                std::stoull(line.substr(colon + 2), nullptr, 16) & ~c_library_own;
        }
    }
    return masks;
}

class SimBoardRunStart : public SimBoardRun, public testing::WithParamInterface<Caller_case> {};

TEST_P(SimBoardRunStart, ProgramHasTheCallersSignals)
{
    const Caller_case& c = GetParam();
    Launch direct = test_support::native_launch(signal_probe());
    direct.tool = c.tool;
    const Outcome alone = test_support::run(direct);
    ASSERT_EQ(describe(alone), exited_with(0)) << alone.err;
    std::map<std::string, unsigned long long> masks = probe_masks(alone.out);
    ASSERT_EQ(masks.size(), 2u) << alone.out;
    for (int sig : c.ignores) {
        ASSERT_NE(masks["SigIgn"] & (1ULL << (sig - 1)), 0u) << sigabbrev_np(sig) << alone.out;
    }
    for (int sig : c.blocks) {
        ASSERT_NE(masks["SigBlk"] & (1ULL << (sig - 1)), 0u) << sigabbrev_np(sig) << alone.out;
    }

    Launch launch = launcher({signal_probe()});
    launch.tool = c.tool;
    // A caller that ignores SIGCHLD: the launcher would never see the program end.
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(probe_masks(outcome.out), masks) << outcome.out << "alone:\n" << alone.out;
}

INSTANTIATE_TEST_SUITE_P(
    Callers, SimBoardRunStart,
    testing::Values(Caller_case{"Plain", {}, {}, {}}, Caller_case{"Nohup", {"nohup"}, {SIGHUP}, {}},
                    // dash's trap leaves SIGCHLD alone; bash's ignores it.
                    Caller_case{
                        "IgnoringSigchld", caller("/bin/bash", "trap '' CHLD"), {SIGCHLD}, {}},
                    Caller_case{"BlockingAndIgnoringSignals",
                                {signal_probe(), "--hostile"},
                                {SIGHUP, SIGINT, SIGTERM, SIGPIPE},
                                {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGUSR1}}),
    test_support::case_name);

// A signal that the launcher's caller ignored stays ignored: the launcher does not pass
// it on, nor end by it, and the program ignores it too. A stop then ends it as usual.
class SimBoardRunIgnored : public SimBoardRun, public testing::WithParamInterface<int> {};

TEST_P(SimBoardRunIgnored, ChangesNothing)
{
    const int sig = GetParam();
    Launch launch = launcher({stop_reporter()}, test_support::Stdout_to::pipe);
    launch.tool = caller("/bin/sh", std::string("trap '' ") + sigabbrev_np(sig));
    const auto child = start(launch);
    ASSERT_EQ(child->read_line(test_support::end_timeout), "ready") << describe(child->wait(1s));
    child->send(sig);
    // Dropped as it was sent, or taken by the launcher (which reads the signals it blocks):
    // no longer pending either way.
    EXPECT_TRUE(test_support::eventually(
        [&] { return !test_support::signal_pending(child->pid(), sig); }, "the signal taken"));
    EXPECT_FALSE(has_ended(child->pid()));
    Outcome outcome = stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), exited_with(100 + SIGTERM)) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, SimBoardRunIgnored, testing::Values(SIGHUP, SIGINT, SIGUSR1),
                         test_support::signal_name);

} // namespace

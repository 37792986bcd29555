// How the launcher watches over its program, end to end: each signal it is sent reaches the
// program, a reader gone ends it promptly, a program deaf to the stop gets its grace, then
// is killed, and a killed launcher takes its program along.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::ended_by;
using test_support::exited_with;
using test_support::Launch;
using test_support::launcher_notice;
using test_support::Outcome;
using test_support::start;
using test_support::Stdout_to;
using test_support::stop;
using SimBoardRun = test_support::Launcher_test;
using test_support::has_ended;

// Any program keeps what the launcher promises: a stop reaches it.
TEST_F(SimBoardRun, AProgramOnPathStopsAsTheWorkbenchsDo)
{
    const auto child =
        start(launcher({"sh", "-c", "trap 'exit 7' TERM; echo ready; while :; do sleep 0.1; done"},
                       Stdout_to::pipe));
    ASSERT_EQ(child->read_line(test_support::end_timeout), "ready") << describe(child->wait(1s));
    Outcome outcome = stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), exited_with(7)) << outcome.err;
}

// A reader that stops after the first line, as `sim_board_run adc_reader | head -1`: the
// program meets a pipe without a reader and ends promptly, as it would without the
// launcher: by SIGPIPE, or, when the caller ignored SIGPIPE, with its message and status 1.
struct Pipe_case : test_support::Named_case {
    std::vector<std::string> tool;
    int sig;    // the launcher ends by it; 0: by exit
    int status; // when it exits
};

class SimBoardRunPipe : public SimBoardRun, public testing::WithParamInterface<Pipe_case> {};

TEST_P(SimBoardRunPipe, ReaderGoneEndsItPromptly)
{
    const Pipe_case& c = GetParam();
    Launch launch = launcher({"adc_reader"}, Stdout_to::pipe);
    launch.tool = c.tool;
    const auto child = start(launch);
    std::optional<std::string> line = child->read_line(test_support::end_timeout);
    ASSERT_TRUE(line.has_value()) << describe(child->wait(1s));
    EXPECT_TRUE(test_support::whole_readings(*line + "\n"));
    const auto closed = std::chrono::steady_clock::now();
    child->close_output();
    Outcome outcome = child->wait(test_support::end_timeout);
    EXPECT_EQ(describe(outcome), c.sig != 0 ? ended_by(c.sig) : exited_with(c.status))
        << outcome.err;
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s);
}

INSTANTIATE_TEST_SUITE_P(Callers, SimBoardRunPipe,
                         testing::Values(Pipe_case{"Plain", {}, SIGPIPE, 0},
                                         Pipe_case{"IgnoringSigpipe",
                                                   test_support::caller("/bin/sh", "trap '' PIPE"),
                                                   0, 1}),
                         test_support::case_name);

// Each stop signal sent to the launcher reaches the program as itself, and the launcher
// ends as the program did.
class SimBoardRunStop : public SimBoardRun, public testing::WithParamInterface<int> {};

TEST_P(SimBoardRunStop, ReachesTheProgramAsItself)
{
    const int sig = GetParam();
    const auto child = start(launcher({stop_reporter()}, Stdout_to::pipe));
    ASSERT_EQ(child->read_line(test_support::end_timeout), "ready") << describe(child->wait(1s));
    Outcome outcome = stop(*child, sig);
    EXPECT_EQ(describe(outcome), exited_with(100 + sig)) << outcome.err;
    EXPECT_EQ(outcome.err, launcher_notice);
}

INSTANTIATE_TEST_SUITE_P(Signals, SimBoardRunStop, testing::ValuesIn(test_support::stop_signals),
                         test_support::signal_name);

// Any signal that ends the launcher, a stop signal passed on or any other: the program
// stops as on SIGTERM (its file keeps whole lines), the testbed goes, and the launcher
// ends by the signal it was sent.
class SimBoardRunSignal : public SimBoardRun, public testing::WithParamInterface<int> {};

TEST_P(SimBoardRunSignal, ProgramStopsCleanlyAndTheLauncherEndsByIt)
{
    const int sig = GetParam();
    Launch launch = launcher({"adc_reader"}, Stdout_to::file);
    launch.stdout_file = file("readings");
    const auto child = start(launch);
    // Readings under way: the block buffer has been written out a few times.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            struct stat written {};
            return stat(launch.stdout_file.c_str(), &written) == 0 && written.st_size >= 20'000;
        },
        "20 kB of readings in the file"));
    Outcome outcome = stop(*child, sig);
    const std::string text = test_support::read_file(launch.stdout_file);

    EXPECT_EQ(describe(outcome), ended_by(sig));
    EXPECT_EQ(outcome.err, launcher_notice);
    EXPECT_GE(text.size(), 20'000u);
    EXPECT_TRUE(test_support::whole_readings(text));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimBoardRunSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE, SIGRTMIN, SIGRTMAX),
                         test_support::signal_name);

// A stop at any moment of the launcher's start, before, while and after it sets up the
// board and starts the program, is never lost.
TEST_F(SimBoardRun, SigtermInTheFirstMillisecondsAlwaysEndsIt)
{
    for (auto delay = 0us; delay <= 30ms; delay += 500us) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay.count()) + " us");
        const auto child = start(launcher({"adc_reader"}));
        // The moment of the stop is the point: every half millisecond of the start.
        std::this_thread::sleep_for(delay);
        Outcome outcome = stop(*child, SIGTERM);
        ASSERT_FALSE(outcome.timed_out) << "the stop was lost";
        EXPECT_EQ(describe(outcome), ended_by(SIGTERM)) << outcome.err;
    }
}

// A program deaf to the stop it is handed gets its grace (--stop-grace), then is killed:
// nothing is left running, the testbed goes, and the launcher ends by the signal it was
// sent. Never before the grace is over, to the millisecond: a grace cut short shows.
struct Grace_case : test_support::Named_case {
    const char* seconds;
    std::chrono::milliseconds grace;
};

class SimBoardRunGrace : public SimBoardRun, public testing::WithParamInterface<Grace_case> {};

TEST_P(SimBoardRunGrace, AProgramThatIgnoresTheStopIsKilledAfterIt)
{
    const Grace_case& c = GetParam();
    const auto child =
        start(launcher({"--stop-grace", c.seconds, deaf("exec sleep 120")}, Stdout_to::pipe));
    const std::optional<std::string> line = child->read_line(test_support::end_timeout);
    const auto sent = std::chrono::steady_clock::now();
    Outcome outcome = stop(*child, SIGUSR1, 90s);
    const auto took = std::chrono::steady_clock::now() - sent;

    ASSERT_EQ(line, "ready") << describe(outcome) << outcome.err;
    ASSERT_FALSE(outcome.timed_out) << "the program was never killed";
    EXPECT_EQ(describe(outcome), ended_by(SIGUSR1)) << outcome.err;
    EXPECT_GE(took, c.grace) << "killed before its grace was over";
    EXPECT_LT(took, c.grace + 7s) << "the grace asked for was not the one given";
}

INSTANTIATE_TEST_SUITE_P(Seconds, SimBoardRunGrace,
                         testing::Values(Grace_case{"Zero", "0", 0ms},
                                         Grace_case{"Fraction", "0.25", 250ms},
                                         Grace_case{"OneAndAHalf", "1.5", 1500ms},
                                         Grace_case{"One", "1", 1000ms}),
                         test_support::case_name);

// A launcher killed by SIGKILL (the OOM killer, `timeout -s KILL`) cannot stop its program
// or remove its testbed; the program ends with it all the same, even one that would run for
// ever. The testbed it left is removed here.
class SimBoardRunKilled : public SimBoardRun, public testing::WithParamInterface<const char*> {};

TEST_P(SimBoardRunKilled, TheProgramEndsWithTheLauncher)
{
    // A file, not a pipe: a program left running would hold a pipe open for ever.
    Launch launch = launcher({GetParam()}, Stdout_to::file);
    launch.stdout_file = file("out");
    const auto child = start(launch);
    ASSERT_TRUE(test_support::eventually(
        [&] { return !test_support::read_file(launch.stdout_file).empty(); },
        "the program's first line"))
        << describe(child->wait(1s));
    const std::string launcher_pid = std::to_string(child->pid());
    std::ifstream children("/proc/" + launcher_pid + "/task/" + launcher_pid + "/children");
    pid_t program = 0;
    ASSERT_TRUE(children >> program) << "the launcher has no child";
    EXPECT_NE(
        test_support::read_file("/proc/" + std::to_string(program) + "/cmdline").find(GetParam()),
        std::string::npos);
    const Outcome outcome = stop(*child, SIGKILL);
    EXPECT_EQ(describe(outcome), ended_by(SIGKILL));
    EXPECT_TRUE(test_support::eventually([&] { return has_ended(program); },
                                         std::string(GetParam()) + "'s end with its launcher"));
    if (!has_ended(program)) {
        kill(program, SIGKILL);
    }
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir())) {
        std::filesystem::remove_all(entry.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SimBoardRunKilled, testing::Values("led_blink", "thread_ticker"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param);
                         });

// The grace counts from the first signal that ends the launcher: the signals after it,
// stop signals or others, neither restart nor lengthen it.
TEST_F(SimBoardRun, TheGraceCountsFromTheFirstSignal)
{
    const auto child =
        start(launcher({"--stop-grace", "1.5", deaf("exec sleep 120")}, Stdout_to::pipe));
    ASSERT_EQ(child->read_line(test_support::end_timeout), "ready") << describe(child->wait(1s));
    const auto sent = std::chrono::steady_clock::now();
    child->send(SIGUSR1);
    // A signal every half second for ten seconds, or until the program has been killed.
    for (int i = 0; i < 20 && !has_ended(child->pid()); ++i) {
        // Their times are the point: some within the grace, some after its end.
        std::this_thread::sleep_for(500ms);
        child->send(i % 2 == 0 ? SIGUSR2 : SIGINT);
    }
    Outcome outcome = child->wait(test_support::end_timeout);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(describe(outcome), ended_by(SIGUSR1)) << outcome.err;
    EXPECT_GE(took, 1500ms) << "killed before its grace was over";
    EXPECT_LT(took, 7s) << "the later signals made the grace longer";
}

// Without --stop-grace a program has more than a few seconds to end (ten): one that ends
// within them ends by itself, and the launcher by the signal it was sent.
TEST_F(SimBoardRun, TheDefaultGraceLastsSeconds)
{
    const std::string done = file("done");
    const auto child = start(launcher(
        {deaf("while [ ! -e " + test_support::shell_quoted(done) + " ]; do sleep 0.1; done")},
        Stdout_to::pipe));
    ASSERT_EQ(child->read_line(test_support::end_timeout), "ready") << describe(child->wait(1s));
    child->send(SIGUSR1);
    // The time is the point: the program must still run three seconds on.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(has_ended(child->pid())) << "killed within three seconds";
    {
        const std::ofstream created(done);
    }
    Outcome outcome = child->wait(test_support::end_timeout);
    EXPECT_EQ(describe(outcome), ended_by(SIGUSR1)) << outcome.err;
}

// What a program on the board starts and leaves running when it ends (a job in the
// background, one in a session of its own, a grandchild, one deaf to SIGTERM) ends with the
// launcher, which is its reaper: nothing the launcher started runs on without the board.
// The launcher ends with the program's status all the same, the deaf one after the grace.
struct Stray_case : test_support::Named_case {
    // The program: it writes the stray's pid once the stray is under way (READY: a file
    // for a stray to say so).
    const char* script;
    const char* grace; // --stop-grace
    std::chrono::milliseconds grace_ms;
};

class SimBoardRunStray : public SimBoardRun, public testing::WithParamInterface<Stray_case> {};

TEST_P(SimBoardRunStray, EndsWithTheLauncher)
{
    const Stray_case& c = GetParam();
    std::string body = c.script;
    for (std::size_t at; (at = body.find("READY")) != std::string::npos;) {
        body.replace(at, 5, test_support::shell_quoted(file("ready")));
    }
    // A file, not a pipe: a stray left running would hold a pipe open.
    Launch launch = launcher({"--stop-grace", c.grace, script("strays", body)}, Stdout_to::file);
    launch.stdout_file = file("out");
    const auto started = std::chrono::steady_clock::now();
    const auto child = start(launch);
    const Outcome outcome = child->wait(test_support::end_timeout);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, launcher_notice);
    EXPECT_GE(took, c.grace_ms) << "killed before its grace was over";
    EXPECT_LT(took, c.grace_ms + 7s);
    const std::string out = test_support::read_file(launch.stdout_file);
    ASSERT_FALSE(out.empty()) << "no pid of the stray";
    const pid_t stray = std::stoi(out);
    EXPECT_TRUE(has_ended(stray)) << "the stray " << stray << " runs on";
    if (!has_ended(stray)) {
        kill(stray, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strays, SimBoardRunStray,
    testing::Values(
        Stray_case{"InTheBackground", "sleep 60 &\necho $!\n", "10", 0ms},
        // Not a group leader: setsid makes the session in place, with no process between.
        Stray_case{"InASessionOfItsOwn", "setsid sleep 60 &\necho $!\n", "10", 0ms},
        // Its parent, a subshell, is handed over first; the stray once that one has ended.
        Stray_case{"AGrandchild",
                   "(sleep 60 & echo $! > READY; wait) &\n"
                   "until [ -s READY ]; do sleep 0.01; done\ncat READY\n",
                   "10", 0ms},
        Stray_case{"DeafToTheStop",
                   "sh -c 'trap \"\" TERM; echo > \"$0\"; exec sleep 60' READY &\n"
                   "until [ -s READY ]; do sleep 0.01; done\necho $!\n",
                   "1", 1000ms}),
    test_support::case_name);

// A program that dumps core (ulimit -c unlimited; the system's core_pattern a plain name, as
// Debian's is) keeps its dump, in the folder it ran in: the launcher ends by the same
// signal, but dumps nothing of its own that would replace it.
TEST_F(SimBoardRun, AProgramsCoreDumpIsKept)
{
    const std::string folder = file("crash");
    std::filesystem::create_directory(folder);
    Launch launch = launcher({"/bin/sh", "-c", "kill -SEGV $$"});
    launch.tool = test_support::caller("/bin/sh", "ulimit -c unlimited && cd " +
                                                      test_support::shell_quoted(folder));
    const Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), ended_by(SIGSEGV)) << outcome.err;
    EXPECT_FALSE(outcome.dumped_core) << "the launcher dumped a core of its own";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime turns the launcher's core dumps off, and so its "
                    "program's: no dump to look at";
#endif
    const std::string pattern = test_support::read_file("/proc/sys/kernel/core_pattern");
    if (pattern.find_first_of("|/%") != std::string::npos) {
        GTEST_SKIP() << "core_pattern " << pattern << " puts no dump in the program's folder";
    }
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        dumps.push_back(entry.path().string());
    }
    ASSERT_EQ(dumps.size(), 1u) << "the dumps in the program's folder";
    const Outcome described =
        test_support::run(test_support::native_launch("/usr/bin/file", {dumps.front()}));
    EXPECT_NE(described.out.find("from '/bin/sh -c kill -SEGV"), std::string::npos)
        << described.out;
}

} // namespace

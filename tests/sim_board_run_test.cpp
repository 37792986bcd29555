// The launcher sim_board_run end to end: how the program starts under it, how it ends,
// and what every signal sent to the launcher does. Each test gives the launcher a TMPDIR
// of its own, where the testbed lives, and checks that it is empty at the end.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::describe;
using test_support::ended_by;
using test_support::exited_with;
using test_support::Launch;
using test_support::Outcome;
using test_support::Stdout_to;

const std::string notice = "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a "
                           "simulated MCP3564 converter (Ctrl-C stops)\n";

// Every line a whole reading, the last one with its newline.
testing::AssertionResult whole_readings(const std::string& text)
{
    if (text.empty() || text.back() != '\n') {
        return testing::AssertionFailure()
               << "the last line is cut: ..."
               << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
    }
    const std::regex reading("Valeur du CAN : [0-9]+");
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line); ++number) {
        if (!std::regex_match(line, reading)) {
            return testing::AssertionFailure() << "line " << number << ": " << line;
        }
    }
    return testing::AssertionSuccess();
}

class SimBoardRun : public testing::Test {
  protected:
    void SetUp() override
    {
        char dir[] = "/tmp/sim_board_run_testXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmpdir_ = dir;
    }

    void TearDown() override
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmpdir_)) {
            std::string name = entry.path().filename().string();
            // ThreadSanitizer's runtime makes this file in TMPDIR as the process starts and
            // removes it a moment later: a stop in between leaves it, whatever the launcher does.
            if (!name.starts_with("tsan.rodata.")) {
                left.push_back(std::move(name));
            }
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "the testbed stayed behind";
        std::filesystem::remove_all(tmpdir_);
    }

    // The launcher running program (a name beside it, or a path), on this machine's own
    // settings whatever the suite's are: it is a tool of this machine.
    Launch launcher(const std::string& program, Stdout_to stdout_to = Stdout_to::capture) const
    {
        Launch launch;
        launch.program = SIM_BOARD_RUN;
        launch.arguments = {program};
        launch.through_launcher = false;
        launch.environment = {"TMPDIR=" + tmpdir_, "WORKBENCH_LAUNCHER=", "WORKBENCH_PRELOAD=",
                              "WORKBENCH_PRELOAD_VAR="};
        launch.stdout_to = stdout_to;
        return launch;
    }

  private:
    std::string tmpdir_;
};

struct Exit_case : test_support::Named_case {
    const char* program;
    int status;
    bool notice; // false: the launcher says why it did not start the program instead
};

class SimBoardRunExit : public SimBoardRun, public testing::WithParamInterface<Exit_case> {};

TEST_P(SimBoardRunExit, EndsWithTheProgramsStatus)
{
    const Exit_case& c = GetParam();
    Outcome outcome = Child(launcher(c.program)).wait(30s);
    EXPECT_EQ(describe(outcome), exited_with(c.status));
    if (c.notice) {
        EXPECT_EQ(outcome.err, notice);
    } else {
        EXPECT_NE(outcome.err.find(std::string(": no program ")), std::string::npos) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SimBoardRunExit,
                         testing::Values(Exit_case{"Zero", "/bin/true", 0, true},
                                         Exit_case{"One", "/bin/false", 1, true},
                                         Exit_case{"NoSuchProgram", "no_such_program", 2, false}),
                         test_support::case_name);

// Whatever the launcher inherited, the program starts with every signal at its default
// and none blocked (the probe prints its own SigBlk and SigIgn).
struct Caller_case : test_support::Named_case {
    std::vector<std::string> tool;
};

class SimBoardRunStart : public SimBoardRun, public testing::WithParamInterface<Caller_case> {};

TEST_P(SimBoardRunStart, ProgramHasDefaultSignalsAndAnEmptyMask)
{
    Launch launch = launcher(SIGNAL_PROBE);
    launch.tool = GetParam().tool;
    Outcome outcome = Child(launch).wait(30s);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

INSTANTIATE_TEST_SUITE_P(Callers, SimBoardRunStart,
                         testing::Values(Caller_case{"Plain", {}},
                                         Caller_case{"BlockingAndIgnoringSignals",
                                                     {SIGNAL_PROBE, "--hostile"}}),
                         test_support::case_name);

// A reader that stops after the first line, as `sim_board_run adc_reader | head -1`:
// the program meets a pipe without a reader and ends by SIGPIPE, so does the launcher,
// also when its caller ignored SIGPIPE.
class SimBoardRunPipe : public SimBoardRun, public testing::WithParamInterface<Caller_case> {};

TEST_P(SimBoardRunPipe, ReaderGoneEndsItPromptlyBySigpipe)
{
    Launch launch = launcher("adc_reader", Stdout_to::pipe);
    launch.tool = GetParam().tool;
    Child child(launch);
    std::optional<std::string> line = child.read_line(20s);
    ASSERT_TRUE(line.has_value()) << describe(child.wait(1s));
    EXPECT_TRUE(whole_readings(*line + "\n"));
    const auto closed = std::chrono::steady_clock::now();
    child.close_output();
    Outcome outcome = child.wait(30s);
    EXPECT_EQ(describe(outcome), ended_by(SIGPIPE)) << outcome.err;
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s);
}

INSTANTIATE_TEST_SUITE_P(Callers, SimBoardRunPipe,
                         testing::Values(Caller_case{"Plain", {}},
                                         Caller_case{"IgnoringSigpipe",
                                                     {"/bin/sh", "-c",
                                                      "trap '' PIPE; exec \"$0\" \"$@\""}}),
                         test_support::case_name);

// Any signal that ends the launcher, a stop signal passed on or any other: the program
// stops as on SIGTERM (its file keeps whole lines), the testbed goes, and the launcher
// ends by the signal it was sent.
class SimBoardRunSignal : public SimBoardRun, public testing::WithParamInterface<int> {};

TEST_P(SimBoardRunSignal, ProgramStopsCleanlyAndTheLauncherEndsByIt)
{
    const int sig = GetParam();
    Launch launch = launcher("adc_reader", Stdout_to::file);
    launch.stdout_file = test_support::temporary_file();
    Child child(launch);
    // Readings under way: the block buffer has been written out a few times.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    struct stat file {};
    while ((stat(launch.stdout_file.c_str(), &file) != 0 || file.st_size < 20'000) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    child.send(sig);
    Outcome outcome = child.wait(30s);
    const std::string text = test_support::read_file(launch.stdout_file);
    unlink(launch.stdout_file.c_str());

    EXPECT_EQ(describe(outcome), ended_by(sig));
    EXPECT_EQ(outcome.err, notice);
    EXPECT_GE(text.size(), 20'000u);
    EXPECT_TRUE(whole_readings(text));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimBoardRunSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGPIPE),
                         e2e_checks::signal_name);

// A stop at any moment of the launcher's start, before, while and after it sets up the
// board and starts the program, is never lost.
TEST_F(SimBoardRun, SigtermInTheFirstMillisecondsAlwaysEndsIt)
{
    for (auto delay = 0us; delay <= 30ms; delay += 500us) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay.count()) + " us");
        Child child(launcher("adc_reader"));
        std::this_thread::sleep_for(delay);
        child.send(SIGTERM);
        Outcome outcome = child.wait(30s);
        ASSERT_FALSE(outcome.timed_out) << "the stop was lost";
        EXPECT_EQ(describe(outcome), ended_by(SIGTERM)) << outcome.err;
    }
}

// A program deaf to the stop it is handed gets its ten seconds, then is killed: nothing is
// left running, the testbed goes, and the launcher ends by the signal it was sent.
TEST_F(SimBoardRun, AProgramThatIgnoresTheStopIsKilledAfterItsGrace)
{
    const std::string program = test_support::temporary_file();
    {
        std::ofstream script(program);
        // Ignored signals stay ignored across exec: sleep is as deaf as the shell was.
        script << "#!/bin/sh\ntrap '' TERM INT HUP\necho ready\nexec sleep 120\n";
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    Child child(launcher(program, Stdout_to::pipe));
    const std::optional<std::string> line = child.read_line(20s);
    const auto sent = std::chrono::steady_clock::now();
    child.send(SIGUSR1);
    Outcome outcome = child.wait(90s);
    const auto took = std::chrono::steady_clock::now() - sent;
    unlink(program.c_str());

    ASSERT_EQ(line, "ready") << describe(outcome) << outcome.err;
    ASSERT_FALSE(outcome.timed_out) << "the program was never killed";
    EXPECT_EQ(describe(outcome), ended_by(SIGUSR1)) << outcome.err;
    EXPECT_GE(took, 9s) << "killed before its grace was over";
}

// The launcher keeps nothing per request: however many transfers it answers, its memory
// stays where it was after the start.
TEST_F(SimBoardRun, MemoryStaysFlatWhileTheProgramRuns)
{
    Launch launch = launcher("adc_reader", Stdout_to::pipe);
    launch.environment.push_back(test_support::without_asan_quarantine());
    Child child(launch);
    const test_support::Memory_growth memory = test_support::memory_growth(child, 1500ms, 4s);
    ASSERT_GT(memory.settle_lines, 0u) << "no reading";
    ASSERT_GT(memory.before_kb, 0);
    ASSERT_GT(memory.after_kb, 0);
    // A kept request costs about 100 bytes, and a few thousand come every second: a
    // record would pass the slack within a second or two even on a loaded machine.
    EXPECT_LT(memory.after_kb - memory.before_kb, 256)
        << memory.lines << " transfers, from " << memory.before_kb << " kB to " << memory.after_kb
        << " kB";
    child.send(SIGTERM);
    EXPECT_EQ(describe(child.wait(30s)), ended_by(SIGTERM));
}

} // namespace

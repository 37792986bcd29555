// The launcher's capture file, end to end: a capture of any program, the file kept apart
// from the program's output and descriptors, the files it refuses to write into.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::exited_with;
using test_support::Launch;
using test_support::Outcome;
using SimBoardRun = test_support::Launcher_test;
using test_support::caller_with_redirections;

// Any program keeps what the launcher promises: a capture of one that never touches the
// bus is a whole capture of nothing.
TEST_F(SimBoardRun, AProgramOnPathIsCaptured)
{
    const std::string capture = file("capture.vcd");
    Outcome outcome = test_support::run(launcher({"--capture", capture, "true"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    const test_support::Dump dump = test_support::parse(test_support::read_file(capture));
    EXPECT_TRUE(dump.in_order);
    for (const char* line : {"cs", "sclk", "mosi", "miso"}) {
        EXPECT_TRUE(dump.lines.contains(line)) << line;
    }
}

// A capture with standard output or error closed: the capture file never takes their
// number, so that it holds the capture alone, neither readings nor the launcher's notices.
// adc_reader with its output closed ends at its first block of readings, status 1, as it
// does without the launcher; otherwise it runs until it is stopped.
struct Closed_case : test_support::Named_case {
    const char* redirection;
    bool output_closed;
};

class SimBoardRunCaptureClosed : public SimBoardRun,
                                 public testing::WithParamInterface<Closed_case> {};

TEST_P(SimBoardRunCaptureClosed, TheCaptureHoldsTheCaptureOnly)
{
    const std::string capture = file("capture.vcd");
    // Past the limit, the launcher says so on standard error: a notice that must go there.
    Launch launch = launcher({"--capture", capture, "--capture-limit", "2", "adc_reader"});
    launch.tool = caller_with_redirections(GetParam().redirection);
    const auto child = test_support::start(launch);
    // The launcher says so as the next frame comes, then writes out the frames it took.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            const test_support::Dump dump = test_support::parse(test_support::read_file(capture));
            return dump.lines.contains("cs") && dump.lines.contains("sclk") &&
                   dump.lines.contains("mosi") && dump.lines.contains("miso") &&
                   test_support::spi_frames(dump).size() >= 2;
        },
        "the capture holding its limit of 2 frames"));
    EXPECT_EQ(describe(test_support::stop(*child, SIGTERM)),
              GetParam().output_closed ? exited_with(1) : test_support::ended_by(SIGTERM));

    const std::string text = test_support::read_file(capture);
    EXPECT_TRUE(text.starts_with("$comment\nsim_board_run capture of the simulated board: "))
        << text.substr(0, 200);
    EXPECT_EQ(text.find("Valeur"), std::string::npos) << "a reading in the capture";
    EXPECT_EQ(text.find("sim_board_run: "), std::string::npos) << "a notice in the capture";
    const test_support::Dump dump = test_support::parse(text);
    EXPECT_TRUE(dump.in_order);
    for (const char* line : {"cs", "sclk", "mosi", "miso"}) {
        EXPECT_TRUE(dump.lines.contains(line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SimBoardRunCaptureClosed,
                         testing::Values(Closed_case{"StdoutClosed", ">&-", true},
                                         Closed_case{"StderrClosed", "2>&-", false},
                                         Closed_case{"BothClosed", ">&- 2>&-", true}),
                         test_support::case_name);

// The capture file is the launcher's alone: the program does not inherit it.
TEST_F(SimBoardRun, TheProgramDoesNotInheritTheCaptureFile)
{
    const std::string capture = file("capture.vcd");
    Outcome outcome =
        test_support::run(launcher({"--capture", capture, descriptor_reporter(file("report"))}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    const std::string report = test_support::read_file(file("report"));
    ASSERT_TRUE(test_support::read_report(report).contains(0)) << report;
    EXPECT_EQ(report.find(capture), std::string::npos) << report;
}

// A capture file the launcher does not write into: a symbolic link (it is not followed,
// its target stays as it was), a FIFO (with a reader or without, nothing waits for one),
// and the file the program's standard output or error goes into. Each is said, status 1,
// before the program starts and before anything in the file changes.
enum class Refused {
    link_to_a_file,
    dangling_link,
    fifo,
    fifo_with_a_reader,
    stdout_file,
    stderr_file
};

struct Refused_case : test_support::Named_case {
    Refused kind;
};

class SimBoardRunCaptureRefused : public SimBoardRun,
                                  public testing::WithParamInterface<Refused_case> {};

TEST_P(SimBoardRunCaptureRefused, IsSaidAndNothingChanges)
{
    const Refused kind = GetParam().kind;
    const std::string capture = file("capture.vcd");
    const std::string target = file("target");
    const std::string kept = "a line the capture must not overwrite\n";
    int reader = -1;
    std::string why;
    Launch launch = launcher({"--capture", capture, descriptor_reporter(file("report"))});
    switch (kind) {
    case Refused::link_to_a_file:
    case Refused::dangling_link:
        if (kind == Refused::link_to_a_file) {
            std::ofstream(target) << kept;
        }
        std::filesystem::create_symlink(target, capture);
        why = test_support::texts::capture_symlink_refused;
        break;
    case Refused::fifo:
    case Refused::fifo_with_a_reader:
        ASSERT_EQ(mkfifo(capture.c_str(), 0600), 0) << std::strerror(errno);
        if (kind == Refused::fifo_with_a_reader) {
            reader = open(capture.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0) << std::strerror(errno);
        }
        why = test_support::texts::capture_fifo_refused;
        break;
    case Refused::stdout_file:
        std::ofstream(capture) << kept;
        launch.tool = caller_with_redirections(">>" + test_support::shell_quoted(capture));
        why = test_support::texts::capture_standard_refused("output");
        break;
    case Refused::stderr_file:
        std::ofstream(capture) << kept;
        launch.tool = caller_with_redirections("2>>" + test_support::shell_quoted(capture));
        why = test_support::texts::capture_standard_refused("error");
        break;
    }
    Outcome outcome = test_support::run(launch);
    if (reader >= 0) {
        close(reader);
    }
    EXPECT_EQ(describe(outcome), exited_with(1));
    const std::string said = std::string(test_support::launcher_notice) +
                             test_support::launcher_capture_failure(capture, why);
    EXPECT_FALSE(std::filesystem::exists(file("report"))) << "the program ran";
    switch (kind) {
    case Refused::link_to_a_file:
        EXPECT_EQ(test_support::read_file(target), kept);
        EXPECT_EQ(outcome.err, said);
        break;
    case Refused::dangling_link:
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
        EXPECT_EQ(outcome.err, said);
        break;
    case Refused::fifo:
    case Refused::fifo_with_a_reader:
        EXPECT_EQ(outcome.err, said);
        break;
    case Refused::stdout_file:
        EXPECT_EQ(test_support::read_file(capture), kept);
        EXPECT_EQ(outcome.err, said);
        break;
    case Refused::stderr_file:
        EXPECT_EQ(test_support::read_file(capture), kept + said);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SimBoardRunCaptureRefused,
                         testing::Values(Refused_case{"LinkToAFile", Refused::link_to_a_file},
                                         Refused_case{"DanglingLink", Refused::dangling_link},
                                         Refused_case{"Fifo", Refused::fifo},
                                         Refused_case{"FifoWithAReader",
                                                      Refused::fifo_with_a_reader},
                                         Refused_case{"StandardOutput", Refused::stdout_file},
                                         Refused_case{"StandardError", Refused::stderr_file}),
                         test_support::case_name);

// A capture into the file of a hard link, a folder's link or a device is written as usual:
// only the final component of the path is not followed.
TEST_F(SimBoardRun, ACaptureThroughALinkedFolderIsWritten)
{
    std::filesystem::create_directory(file("real"));
    std::filesystem::create_directory_symlink(file("real"), file("linked"));
    Outcome outcome =
        test_support::run(launcher({"--capture", file("linked/capture.vcd"), "/bin/true"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_TRUE(test_support::read_file(file("real/capture.vcd")).starts_with("$comment\n"));
    Outcome to_null = test_support::run(launcher({"--capture", "/dev/null", "/bin/true"}));
    EXPECT_EQ(describe(to_null), exited_with(0)) << to_null.err;
}

} // namespace

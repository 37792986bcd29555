// The launcher's testbed, end to end: where it cannot be made (a TMPDIR that is not a
// folder, a full disk, a limit) the launcher says why and leaves nothing behind; while it
// answers a program's transfers its memory stays flat.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Small_disk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::exited_with;
using test_support::Launch;
using test_support::launcher_notice;
using test_support::Outcome;
using SimBoardRun = test_support::Launcher_test;

// A TMPDIR where no testbed can be made: the launcher says so, naming it, and ends with
// status 1 before it starts anything.
struct Tmpdir_case : test_support::Named_case {
    const char* tmpdir;
    int error; // the reason the system gives
};

class SimBoardRunTmpdir : public SimBoardRun, public testing::WithParamInterface<Tmpdir_case> {};

TEST_P(SimBoardRunTmpdir, IsSaidAndNothingRuns)
{
    const Tmpdir_case& c = GetParam();
    Launch launch = launcher({descriptor_reporter(file("report"))});
    launch.environment.push_back(std::string("TMPDIR=") + c.tmpdir);
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(launcher_notice) +
                  test_support::launcher_board_in_tmpdir_failure(
                      test_support::texts::launcher_tmpdir(c.tmpdir), std::strerror(c.error)));
    EXPECT_FALSE(std::filesystem::exists(file("report"))) << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(Folders, SimBoardRunTmpdir,
                         testing::Values(Tmpdir_case{"Missing", "/nonexistent", ENOENT},
                                         Tmpdir_case{"Proc", "/proc", ENOENT},
                                         Tmpdir_case{"AFile", "/dev/null", ENOTDIR}),
                         test_support::case_name);

// Where the board cannot be made for want of room or of a limit (a full disk, too few
// descriptors, too little memory), the launcher says which, ends with status 1, and leaves
// nothing behind: never an abort of GLib's with the testbed left on the disk.
// The disk is full, or has room for the board but not for the wiringPi stand-in's record
// that a capture of led_blink maps there.
struct Full_case : test_support::Named_case {
    std::size_t room; // bytes left on the disk
    const char* program;
    bool captured;
};

class SimBoardRunFullTmpdir : public SimBoardRun, public testing::WithParamInterface<Full_case> {};

TEST_P(SimBoardRunFullTmpdir, IsSaidAndNothingIsLeftOnIt)
{
    const Full_case& c = GetParam();
    const test_support::Small_disk disk(64);
    const std::string filler = disk.path("filler");
    {
        std::ofstream fill(filler, std::ios::binary);
        fill << std::string(disk.size() - c.room, '#') << std::flush;
        ASSERT_TRUE(fill.good()) << "cannot fill " << filler;
    }
    const std::string dir = disk.path("");
    std::vector<std::string> words;
    if (c.captured) {
        words = {"--capture", file("capture.vcd")};
    }
    words.emplace_back(c.program);
    Launch launch = launcher(words);
    launch.environment.push_back("TMPDIR=" + dir);
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(launcher_notice) +
                  test_support::launcher_board_in_tmpdir_failure(
                      test_support::texts::launcher_tmpdir(dir), std::strerror(ENOSPC)));
    EXPECT_EQ(outcome.out, "") << "the program ran";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"filler"});
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SimBoardRunFullTmpdir,
    testing::Values(Full_case{"Full", 0, "adc_reader", false},
                    Full_case{"AFewPagesLeft", std::size_t{3} * 4096, "adc_reader", false},
                    Full_case{"NoRoomForThePinsRecord", std::size_t{80} * 1024, "led_blink", true}),
    test_support::case_name);

struct Limit_case : test_support::Named_case {
    const char* ulimit; // the shell's words
    int error;
    std::string limit; // as the launcher names it
};

class SimBoardRunLimit : public SimBoardRun, public testing::WithParamInterface<Limit_case> {};

TEST_P(SimBoardRunLimit, IsNamedAndNothingRuns)
{
    const Limit_case& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (std::string(c.ulimit).starts_with("ulimit -v")) {
        GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space: under "
                        "ulimit -v the launcher cannot even start";
    }
#endif
    Launch launch = launcher({descriptor_reporter(file("report"))});
    launch.tool = test_support::caller("/bin/sh", c.ulimit);
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(launcher_notice) +
                  test_support::launcher_board_limit_failure(std::strerror(c.error), c.limit));
    EXPECT_FALSE(std::filesystem::exists(file("report"))) << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SimBoardRunLimit,
    testing::Values(Limit_case{"Descriptors13", "ulimit -n 13", EMFILE, "ulimit -n 13"},
                    Limit_case{"Descriptors8", "ulimit -n 8", EMFILE, "ulimit -n 8"},
                    Limit_case{"Memory20MB", "ulimit -v 20480", ENOMEM, "ulimit -v 20480"},
                    // The caller's shell is dash, whose blocks for -f are of 512 bytes.
                    Limit_case{"FileSize16", "ulimit -f 16", EFBIG,
                               test_support::texts::launcher_file_size("8192")}),
    test_support::case_name);

// A TMPDIR whose path, from the root, leaves room for the testbed's sockets (a Unix
// socket's path is short) holds the board; a longer one is refused, with the longest it
// takes, before anything runs and with nothing left in it.
struct Long_tmpdir_case : test_support::Named_case {
    std::size_t length; // of TMPDIR's path
    bool taken;
};

class SimBoardRunLongTmpdir : public SimBoardRun,
                              public testing::WithParamInterface<Long_tmpdir_case> {};

TEST_P(SimBoardRunLongTmpdir, HoldsTheBoardOrIsRefused)
{
    const Long_tmpdir_case& c = GetParam();
    ASSERT_LT(tmpdir().size() + 2, c.length) << "the test's TMPDIR is too long for the case";
    const std::string dir = tmpdir() + "/" + std::string(c.length - tmpdir().size() - 1, 'd');
    ASSERT_EQ(dir.size(), c.length);
    std::filesystem::create_directory(dir);
    Launch launch = launcher({"adc_reader"}, test_support::Stdout_to::pipe);
    launch.environment.push_back("TMPDIR=" + dir);
    const auto child = test_support::start(launch);
    const std::optional<std::string> line = child->read_line(test_support::end_timeout);
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    if (c.taken) {
        ASSERT_TRUE(line.has_value()) << describe(outcome) << "\n" << outcome.err;
        EXPECT_TRUE(line->starts_with(test_support::texts::reading_prefix)) << *line;
        EXPECT_EQ(outcome.err, launcher_notice);
    } else {
        EXPECT_EQ(line, std::nullopt) << "the program ran";
        EXPECT_EQ(describe(outcome), exited_with(1));
        EXPECT_EQ(outcome.err, std::string(launcher_notice) +
                                   test_support::launcher_board_in_tmpdir_failure(
                                       test_support::texts::launcher_tmpdir(dir),
                                       std::strerror(ENAMETOOLONG) +
                                           test_support::texts::launcher_tmpdir_too_long("50")));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "left in TMPDIR";
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SimBoardRunLongTmpdir,
                         testing::Values(Long_tmpdir_case{"Fifty", 50, true},
                                         Long_tmpdir_case{"FiftyOne", 51, false},
                                         Long_tmpdir_case{"NinetySeven", 97, false}),
                         test_support::case_name);

// A relative TMPDIR is taken in the launcher's current folder: the board is handed over
// from the root, so that a script that changes folder before it opens the device finds it.
TEST_F(SimBoardRun, ARelativeTmpdirHoldsTheBoardAfterACd)
{
    const std::string program =
        script("elsewhere", "cd / && exec " + test_support::shell_quoted(
                                                  test_support::native_program_path("adc_reader")));
    Launch launch = launcher({program}, test_support::Stdout_to::pipe);
    launch.tool = test_support::caller("/bin/sh", "cd " + test_support::shell_quoted(tmpdir()) +
                                                      " && mkdir tmp && TMPDIR=tmp");
    const auto child = test_support::start(launch);
    const std::optional<std::string> line = child->read_line(test_support::end_timeout);
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    ASSERT_TRUE(line.has_value()) << describe(outcome) << "\n" << outcome.err;
    EXPECT_TRUE(line->starts_with(test_support::texts::reading_prefix)) << *line;
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir() + "/tmp")) << "left in TMPDIR";
    std::filesystem::remove_all(tmpdir() + "/tmp");
}

// The launcher keeps nothing per request: however many transfers it answers, its memory
// stays where it was after the start.
TEST_F(SimBoardRun, MemoryStaysFlatWhileTheProgramRuns)
{
    Launch launch = launcher({"adc_reader"}, test_support::Stdout_to::pipe);
    launch.environment.push_back(test_support::without_asan_quarantine());
    const auto child = test_support::start(launch);
    const test_support::Memory_growth memory = test_support::memory_growth(*child, 1500ms, 4s);
    ASSERT_GT(memory.settle_lines, 0u) << "no reading";
    ASSERT_GT(memory.before_kb, 0);
    ASSERT_GT(memory.after_kb, 0);
    // A kept request costs about 100 bytes, and a few thousand come every second: a
    // record would pass the slack within a second or two even on a loaded machine.
    EXPECT_LT(memory.after_kb - memory.before_kb, 256)
        << memory.lines << " transfers, from " << memory.before_kb << " kB to " << memory.after_kb
        << " kB";
    EXPECT_EQ(describe(test_support::stop(*child, SIGTERM)), test_support::ended_by(SIGTERM));
}

} // namespace

// The launcher sim_board_run end to end: its words, how the program starts under it (its
// descriptors, its signals), how it ends, and what every signal sent to the launcher
// does. Each test gives the launcher a TMPDIR of its own, where the testbed lives, and
// checks that it is empty at the end; the test's own files (scripts, reports, captures)
// are in a folder beside it.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Small_disk.h"
#include "Stop_signals.h"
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
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

// The probe of this build tree (SIGNAL_PROBE: its path inside the tree).
std::string signal_probe()
{
    return test_support::build_tree_path(SIGNAL_PROBE);
}

// Every line a whole reading, the last one with its newline.

// Whether process pid has ended: gone, or a zombie that its parent has not reaped yet.
bool has_ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(") ");
    return name_end == std::string::npos || text.at(name_end + 2) == 'Z';
}

// A caller that sets up its signals or descriptors with shell words, then starts the
// launcher as its own process.
std::vector<std::string> caller(const std::string& shell, const std::string& setup)
{
    return {shell, "-c", setup + "\nexec \"$0\" \"$@\""};
}

// The caller's setup written into its exec: exec "$0" "$@" WORDS.
std::vector<std::string> caller_with_redirections(const std::string& words)
{
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + words};
}

class SimBoardRun : public testing::Test {
  protected:
    void TearDown() override
    {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmpdir())) {
            std::string name = entry.path().filename().string();
            // ThreadSanitizer's runtime makes this file in TMPDIR as the process starts and
            // removes it a moment later: a stop in between leaves it, whatever the launcher does.
            if (!name.starts_with("tsan.rodata.")) {
                left.push_back(std::move(name));
            }
        }
        EXPECT_EQ(left, std::vector<std::string>{}) << "the testbed stayed behind";
    }

    // The launcher running program (a name beside it, or a path) with options, on this
    // machine's own settings whatever the suite's are: it is a tool of this machine.
    Launch launcher(const std::string& program, Stdout_to stdout_to = Stdout_to::capture,
                    std::vector<std::string> options = {},
                    const std::vector<std::string>& arguments = {}) const
    {
        options.push_back(program);
        options.insert(options.end(), arguments.begin(), arguments.end());
        Launch launch = test_support::native_launch(
            test_support::native_program_path("sim_board_run"), std::move(options));
        launch.environment = {"TMPDIR=" + tmpdir(), "WORKBENCH_LAUNCHER=", "WORKBENCH_PRELOAD=",
                              "WORKBENCH_PRELOAD_VAR="};
        launch.stdout_to = stdout_to;
        return launch;
    }

    // The launcher with these words ("TMPDIR/" stands for the test's TMPDIR), run to its end.
    Outcome run_words(const std::vector<std::string>& words) const
    {
        Launch launch = launcher("", Stdout_to::capture);
        launch.arguments.clear();
        for (const std::string& word : words) {
            launch.arguments.push_back(word.starts_with("TMPDIR/") ? tmpdir() + word.substr(6)
                                                                   : word);
        }
        return test_support::run(launch);
    }

    const std::string& tmpdir() const { return tmpdir_.path(); }

    // A path in the test's own folder.
    std::string file(const std::string& name) const { return files_.path(name); }

    // An executable shell script in the test's own folder, for the launcher to run.
    std::string script(const std::string& name, const std::string& body) const
    {
        std::string path = file(name);
        {
            std::ofstream text(path);
            text << "#!/bin/sh\n" << body;
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // A program that writes each of its descriptors and what it is open on ("1 /dev/null")
    // into report.
    std::string descriptor_reporter(const std::string& report) const
    {
        return script("descriptors", "found=$(for fd in /proc/$$/fd/*; do echo \"${fd##*/} "
                                     "$(readlink \"$fd\")\"; done)\necho \"$found\" > " +
                                         test_support::shell_quoted(report) + "\n");
    }

    // A program that says "ready" once it listens, then ends with status 100 + the number of
    // the first stop signal it gets (SIGTERM: 115).
    std::string stop_reporter() const
    {
        std::string body;
        for (int sig : test_support::stop_signals) {
            body += "trap 'exit " + std::to_string(100 + sig) + "' " + sigabbrev_np(sig) + "\n";
        }
        return script("stops", body + "echo ready\nwhile :; do sleep 0.1; done\n");
    }

    // A program deaf to the stop signals: they stay ignored across exec, so what it runs
    // after the setup is as deaf as it is. It says "ready" once it is deaf.
    std::string deaf(const std::string& then) const
    {
        return script("deaf", "trap '' TERM INT HUP\necho ready\n" + then + "\n");
    }

  private:
    const test_support::Temporary_folder tmpdir_;
    const test_support::Temporary_folder files_;
};

// What a descriptor report says: descriptor number, and what it is open on.
std::map<int, std::string> read_report(const std::string& text)
{
    std::map<int, std::string> descriptors;
    for (const std::string& line : test_support::lines_of(text)) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            descriptors[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
        }
    }
    return descriptors;
}

// The launcher ends with the program's status; a word that names no program it can start
// (a name found nowhere, an empty word, a folder, a file it may not run) is said before
// anything is made, status 2.
struct Exit_case : test_support::Named_case {
    const char* program;
    int status;
    const char* why; // nullptr: the program runs, after the notice; "": a name found nowhere
};

class SimBoardRunExit : public SimBoardRun, public testing::WithParamInterface<Exit_case> {};

TEST_P(SimBoardRunExit, EndsWithTheProgramsStatus)
{
    const Exit_case& c = GetParam();
    const std::string not_executable = script("not_executable", "exit 0\n");
    std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
    const std::string program =
        c.program == std::string("NOT_EXECUTABLE") ? not_executable : c.program;
    Outcome outcome = test_support::run(launcher(program));
    EXPECT_EQ(describe(outcome), exited_with(c.status));
    const std::string bin_dir =
        std::filesystem::path(test_support::native_program_path("sim_board_run"))
            .parent_path()
            .string();
    EXPECT_EQ(outcome.err, c.why == nullptr ? std::string(launcher_notice)
                           : *c.why == '\0'
                               ? test_support::launcher_no_program_named(program, bin_dir)
                               : test_support::launcher_no_program(program, c.why));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimBoardRunExit,
    testing::Values(Exit_case{"Zero", "/bin/true", 0, nullptr},
                    Exit_case{"One", "/bin/false", 1, nullptr},
                    Exit_case{"ByNameOnPath", "false", 1, nullptr},
                    Exit_case{"NoSuchProgram", "no_such_program", 2, ""},
                    Exit_case{"NoSuchPath", "/nonexistent/program", 2, "No such file or directory"},
                    Exit_case{"EmptyWord", "", 2, "an empty word"},
                    Exit_case{"Dot", ".", 2, "a folder"}, Exit_case{"DotDot", "..", 2, "a folder"},
                    Exit_case{"AFolder", "/tmp", 2, "a folder"},
                    Exit_case{"NotExecutable", "NOT_EXECUTABLE", 2, "Permission denied"}),
    test_support::case_name);

// The launcher's words. --help asks for the usage: on standard output, status 0, nothing
// run. Words it cannot take get the same usage on standard error, status 2, and nothing
// is run or written.
struct Words_case : test_support::Named_case {
    std::vector<std::string> words; // "TMPDIR/" stands for the test's TMPDIR
};

class SimBoardRunWords : public SimBoardRun, public testing::WithParamInterface<Words_case> {
  protected:
    Outcome run(const std::vector<std::string>& words) const { return run_words(words); }
};

class SimBoardRunHelp : public SimBoardRunWords {};

TEST_P(SimBoardRunHelp, PrintsTheUsageOnStandardOutput)
{
    Outcome outcome = run(GetParam().words);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(
        outcome.out.starts_with("usage: " + test_support::native_program_path("sim_board_run") +
                                " [OPTIONS] PROGRAM [ARGUMENT...]\n"))
        << outcome.out;
    for (const char* option :
         {"--capture FILE", "--capture-limit N", "--stop-grace SECONDS", "-h, --help"}) {
        EXPECT_NE(outcome.out.find(std::string("\n  ") + option + " "), std::string::npos)
            << option << " is not explained: " << outcome.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, SimBoardRunHelp,
    testing::Values(Words_case{"Long", {"--help"}}, Words_case{"Short", {"-h"}},
                    Words_case{"BeforeAProgram", {"--help", "adc_reader"}},
                    Words_case{"AfterAnOption", {"--stop-grace", "1", "-h", "adc_reader"}}),
    test_support::case_name);

// A usage that cannot be written is said, status 1, as any other output of ours.
TEST_F(SimBoardRun, AUsageThatCannotBeWrittenIsSaid)
{
    Launch launch = launcher("--help");
    launch.tool = caller_with_redirections(">/dev/full");
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err, test_support::launcher_usage_failure(std::strerror(ENOSPC)));
}

class SimBoardRunRefused : public SimBoardRunWords {};

TEST_P(SimBoardRunRefused, GetTheUsageOnStandardError)
{
    const Outcome help = run({"--help"});
    ASSERT_FALSE(help.out.empty());
    Outcome outcome = run(GetParam().words);
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, help.out);
}

INSTANTIATE_TEST_SUITE_P(
    Words, SimBoardRunRefused,
    testing::Values(
        Words_case{"NoProgram", {}}, Words_case{"OptionsEndWithoutAProgram", {"--"}},
        Words_case{"OptionsEndAfterAnOption", {"--stop-grace", "1", "--"}},
        Words_case{"UnknownOption", {"--bogus", "adc_reader"}},
        Words_case{"UnknownShortOption", {"-x", "adc_reader"}},
        Words_case{"UnknownOptionAlone", {"--version"}},
        Words_case{"CaptureTwice",
                   {"--capture", "TMPDIR/a.vcd", "--capture", "TMPDIR/b.vcd", "adc_reader"}},
        Words_case{"StopGraceTwice", {"--stop-grace", "1", "--stop-grace", "2", "adc_reader"}},
        Words_case{"StopGraceNotANumber", {"--stop-grace", "soon", "adc_reader"}},
        Words_case{"StopGraceWithUnit", {"--stop-grace", "1s", "adc_reader"}},
        Words_case{"StopGraceNegative", {"--stop-grace", "-1", "adc_reader"}},
        Words_case{"StopGraceWithoutProgram", {"--stop-grace", "1"}}),
    test_support::case_name);

// Every word from the program on is the program's own, launcher options among them, and
// "--" ends the launcher's options: the program gets them all, in order, as they were.
struct Arguments_case : test_support::Named_case {
    std::vector<std::string> before;    // the launcher's words before the program
    std::vector<std::string> arguments; // the program's, after "zero", its $0
};

class SimBoardRunArguments : public SimBoardRun,
                             public testing::WithParamInterface<Arguments_case> {};

TEST_P(SimBoardRunArguments, ReachTheProgramAsTheyWere)
{
    const Arguments_case& c = GetParam();
    for (const char* shell : {"/bin/sh", "sh"}) {
        SCOPED_TRACE(shell);
        std::vector<std::string> words = c.before;
        words.insert(words.end(), {shell, "-c", "for a; do printf '%s|' \"$a\"; done", "zero"});
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        Outcome outcome = run_words(words);
        EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
        EXPECT_EQ(outcome.err, launcher_notice);
        std::string expected;
        for (const std::string& argument : c.arguments) {
            expected +=
                (argument.starts_with("TMPDIR/") ? tmpdir() + argument.substr(6) : argument) + "|";
        }
        EXPECT_EQ(outcome.out, expected);
    }
}

// A capture named after the program would show in TMPDIR, which the tear-down finds.
INSTANTIATE_TEST_SUITE_P(
    Words, SimBoardRunArguments,
    testing::Values(
        Arguments_case{"None", {}, {}}, Arguments_case{"Plain", {}, {"a", "b c", "", "*"}},
        Arguments_case{"LauncherOptionsAfterTheProgram",
                       {},
                       {"--capture", "TMPDIR/x.vcd", "--stop-grace", "soon", "--help", "-h"}},
        Arguments_case{"AfterOptions", {"--stop-grace", "1"}, {"-x", "--bogus"}},
        Arguments_case{"DashDashEndsTheOptions", {"--stop-grace", "1", "--"}, {"--", "--help"}},
        Arguments_case{"DashDashFirst", {"--"}, {"-h"}}),
    test_support::case_name);

// Any program keeps what the launcher promises: a stop reaches it, and a capture of one
// that never touches the bus is a whole capture of nothing.
TEST_F(SimBoardRun, AProgramOnPathStopsAsTheWorkbenchsDo)
{
    const auto child = start(launcher("sh", Stdout_to::pipe, {},
                                      {"-c", "trap 'exit 7' TERM; echo ready; "
                                             "while :; do sleep 0.1; done"}));
    ASSERT_EQ(child->read_line(20s), "ready") << describe(child->wait(1s));
    Outcome outcome = stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), exited_with(7)) << outcome.err;
}

TEST_F(SimBoardRun, AProgramOnPathIsCaptured)
{
    const std::string capture = file("capture.vcd");
    Outcome outcome =
        test_support::run(launcher("true", Stdout_to::capture, {"--capture", capture}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    const vcd_read::Dump dump = vcd_read::parse(test_support::read_file(capture));
    EXPECT_TRUE(dump.in_order);
    for (const char* line : {"cs", "sclk", "mosi", "miso"}) {
        EXPECT_TRUE(dump.lines.contains(line)) << line;
    }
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
    Launch launch = launcher("sh", Stdout_to::capture, {},
                             {"-c", std::string("printf '%s' \"$") + c.variable + "\""});
    const Outcome alone = test_support::run(launch);
    ASSERT_EQ(describe(alone), exited_with(0)) << alone.err;
    ASSERT_NE(alone.out, "") << "the board sets " << c.variable;
    launch.environment.push_back(std::string(c.variable) + "=" + c.value);
    const Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, launcher_notice);
    EXPECT_EQ(outcome.out, alone.out + ":" + c.value);
}

INSTANTIATE_TEST_SUITE_P(Variables, SimBoardRunLoader,
                         testing::Values(Loader_case{"Preload", "LD_PRELOAD", "libm.so.6"},
                                         Loader_case{"LibraryPath", "LD_LIBRARY_PATH",
                                                     "/nonexistent/a:/nonexistent/b"}),
                         test_support::case_name);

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
    Launch launch = launcher(descriptor_reporter(file("report")));
    launch.environment.push_back(std::string("TMPDIR=") + c.tmpdir);
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(launcher_notice) +
                  test_support::launcher_board_in_tmpdir_failure(
                      std::string("TMPDIR (") + c.tmpdir + ")", std::strerror(c.error)));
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
    std::vector<std::string> options;
    if (c.captured) {
        options = {"--capture", file("capture.vcd")};
    }
    Launch launch = launcher(c.program, Stdout_to::capture, options);
    launch.environment.push_back("TMPDIR=" + dir);
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(launcher_notice) + test_support::launcher_board_in_tmpdir_failure(
                                                 "TMPDIR (" + dir + ")", std::strerror(ENOSPC)));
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
    const char* limit; // as the launcher names it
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
    Launch launch = launcher(descriptor_reporter(file("report")));
    launch.tool = caller("/bin/sh", c.ulimit);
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
                    Limit_case{"Memory20MB", "ulimit -v 20480", ENOMEM, "ulimit -v 20480"}),
    test_support::case_name);

// Started with standard input, output and error closed, the launcher puts /dev/null on
// each before it opens anything, and so does the program: no file of the launcher's nor
// umockdev's socket takes their numbers.
TEST_F(SimBoardRun, ClosedStandardDescriptorsAreDevNullForTheProgram)
{
    Launch launch = launcher(descriptor_reporter(file("report")));
    launch.tool = caller_with_redirections("<&- >&- 2>&-");
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(0));
    const std::map<int, std::string> descriptors =
        read_report(test_support::read_file(file("report")));
    for (int fd : {0, 1, 2}) {
        EXPECT_EQ(descriptors.contains(fd) ? descriptors.at(fd) : "closed", "/dev/null")
            << "descriptor " << fd;
    }
}

TEST_F(SimBoardRun, AdcReaderRunsWithStandardDescriptorsClosed)
{
    Launch launch = launcher("adc_reader");
    launch.tool = caller_with_redirections("<&- >&- 2>&-");
    const auto child = start(launch);
    // Its first block of readings has long been written by then.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(has_ended(child->pid())) << describe(child->wait(1s));
    EXPECT_EQ(describe(stop(*child, SIGTERM)), ended_by(SIGTERM));
}

// A capture with standard output or error closed: the capture file never takes their
// number, so that it holds the capture alone, neither readings nor the launcher's notices.
struct Closed_case : test_support::Named_case {
    const char* redirection;
};

class SimBoardRunCaptureClosed : public SimBoardRun,
                                 public testing::WithParamInterface<Closed_case> {};

TEST_P(SimBoardRunCaptureClosed, TheCaptureHoldsTheCaptureOnly)
{
    const std::string capture = file("capture.vcd");
    // Past the limit, the launcher says so on standard error: a notice that must go there.
    Launch launch =
        launcher("adc_reader", Stdout_to::capture, {"--capture", capture, "--capture-limit", "2"});
    launch.tool = caller_with_redirections(GetParam().redirection);
    const auto child = start(launch);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(describe(stop(*child, SIGTERM)), ended_by(SIGTERM));

    const std::string text = test_support::read_file(capture);
    EXPECT_TRUE(text.starts_with("$comment\nsim_board_run capture of the simulated board: "))
        << text.substr(0, 200);
    EXPECT_EQ(text.find("Valeur"), std::string::npos) << "a reading in the capture";
    EXPECT_EQ(text.find("sim_board_run: "), std::string::npos) << "a notice in the capture";
    const vcd_read::Dump dump = vcd_read::parse(text);
    EXPECT_TRUE(dump.in_order);
    for (const char* line : {"cs", "sclk", "mosi", "miso"}) {
        EXPECT_TRUE(dump.lines.contains(line)) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, SimBoardRunCaptureClosed,
                         testing::Values(Closed_case{"StdoutClosed", ">&-"},
                                         Closed_case{"StderrClosed", "2>&-"},
                                         Closed_case{"BothClosed", ">&- 2>&-"}),
                         test_support::case_name);

// The capture file is the launcher's alone: the program does not inherit it.
TEST_F(SimBoardRun, TheProgramDoesNotInheritTheCaptureFile)
{
    const std::string capture = file("capture.vcd");
    Outcome outcome = test_support::run(
        launcher(descriptor_reporter(file("report")), Stdout_to::capture, {"--capture", capture}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    const std::string report = test_support::read_file(file("report"));
    ASSERT_TRUE(read_report(report).contains(0)) << report;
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
    Launch launch =
        launcher(descriptor_reporter(file("report")), Stdout_to::capture, {"--capture", capture});
    switch (kind) {
    case Refused::link_to_a_file:
    case Refused::dangling_link:
        if (kind == Refused::link_to_a_file) {
            std::ofstream(target) << kept;
        }
        std::filesystem::create_symlink(target, capture);
        why = test_support::capture_symlink_refused;
        break;
    case Refused::fifo:
    case Refused::fifo_with_a_reader:
        ASSERT_EQ(mkfifo(capture.c_str(), 0600), 0) << std::strerror(errno);
        if (kind == Refused::fifo_with_a_reader) {
            reader = open(capture.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0) << std::strerror(errno);
        }
        why = test_support::capture_fifo_refused;
        break;
    case Refused::stdout_file:
        std::ofstream(capture) << kept;
        launch.tool = caller_with_redirections(">>" + test_support::shell_quoted(capture));
        why = test_support::capture_standard_refused("output");
        break;
    case Refused::stderr_file:
        std::ofstream(capture) << kept;
        launch.tool = caller_with_redirections("2>>" + test_support::shell_quoted(capture));
        why = test_support::capture_standard_refused("error");
        break;
    }
    Outcome outcome = test_support::run(launch, 20s);
    if (reader >= 0) {
        close(reader);
    }
    EXPECT_EQ(describe(outcome), exited_with(1));
    const std::string said =
        std::string(launcher_notice) + test_support::launcher_capture_failure(capture, why);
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
    Outcome outcome = test_support::run(
        launcher("/bin/true", Stdout_to::capture, {"--capture", file("linked/capture.vcd")}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_TRUE(test_support::read_file(file("real/capture.vcd")).starts_with("$comment\n"));
    Outcome to_null =
        test_support::run(launcher("/bin/true", Stdout_to::capture, {"--capture", "/dev/null"}));
    EXPECT_EQ(describe(to_null), exited_with(0)) << to_null.err;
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
    Launch direct;
    direct.program = signal_probe();
    direct.tool = c.tool;
    direct.through_launcher = false;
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

    Launch launch = launcher(signal_probe());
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
    Launch launch = launcher(stop_reporter(), Stdout_to::pipe);
    launch.tool = caller("/bin/sh", std::string("trap '' ") + sigabbrev_np(sig));
    const auto child = start(launch);
    ASSERT_EQ(child->read_line(20s), "ready") << describe(child->wait(1s));
    child->send(sig);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(has_ended(child->pid()));
    Outcome outcome = stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), exited_with(100 + SIGTERM)) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, SimBoardRunIgnored, testing::Values(SIGHUP, SIGINT, SIGUSR1),
                         test_support::signal_name);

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
    Launch launch = launcher("adc_reader", Stdout_to::pipe);
    launch.tool = c.tool;
    const auto child = start(launch);
    std::optional<std::string> line = child->read_line(20s);
    ASSERT_TRUE(line.has_value()) << describe(child->wait(1s));
    EXPECT_TRUE(test_support::whole_readings(*line + "\n"));
    const auto closed = std::chrono::steady_clock::now();
    child->close_output();
    Outcome outcome = child->wait(30s);
    EXPECT_EQ(describe(outcome), c.sig != 0 ? ended_by(c.sig) : exited_with(c.status))
        << outcome.err;
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 10s);
}

INSTANTIATE_TEST_SUITE_P(Callers, SimBoardRunPipe,
                         testing::Values(Pipe_case{"Plain", {}, SIGPIPE, 0},
                                         Pipe_case{"IgnoringSigpipe",
                                                   caller("/bin/sh", "trap '' PIPE"), 0, 1}),
                         test_support::case_name);

// Each stop signal sent to the launcher reaches the program as itself, and the launcher
// ends as the program did.
class SimBoardRunStop : public SimBoardRun, public testing::WithParamInterface<int> {};

TEST_P(SimBoardRunStop, ReachesTheProgramAsItself)
{
    const int sig = GetParam();
    const auto child = start(launcher(stop_reporter(), Stdout_to::pipe));
    ASSERT_EQ(child->read_line(20s), "ready") << describe(child->wait(1s));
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
    Launch launch = launcher("adc_reader", Stdout_to::file);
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
        const auto child = start(launcher("adc_reader"));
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
        start(launcher(deaf("exec sleep 120"), Stdout_to::pipe, {"--stop-grace", c.seconds}));
    const std::optional<std::string> line = child->read_line(20s);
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
    Launch launch = launcher(GetParam(), Stdout_to::file);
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
        start(launcher(deaf("exec sleep 120"), Stdout_to::pipe, {"--stop-grace", "1.5"}));
    ASSERT_EQ(child->read_line(20s), "ready") << describe(child->wait(1s));
    const auto sent = std::chrono::steady_clock::now();
    child->send(SIGUSR1);
    // A signal every half second for ten seconds, or until the program has been killed.
    for (int i = 0; i < 20 && !has_ended(child->pid()); ++i) {
        std::this_thread::sleep_for(500ms);
        child->send(i % 2 == 0 ? SIGUSR2 : SIGINT);
    }
    Outcome outcome = child->wait(30s);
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
        deaf("while [ ! -e " + test_support::shell_quoted(done) + " ]; do sleep 0.1; done"),
        Stdout_to::pipe));
    ASSERT_EQ(child->read_line(20s), "ready") << describe(child->wait(1s));
    child->send(SIGUSR1);
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(has_ended(child->pid())) << "killed within three seconds";
    {
        const std::ofstream created(done);
    }
    Outcome outcome = child->wait(30s);
    EXPECT_EQ(describe(outcome), ended_by(SIGUSR1)) << outcome.err;
}

// The launcher keeps nothing per request: however many transfers it answers, its memory
// stays where it was after the start.
TEST_F(SimBoardRun, MemoryStaysFlatWhileTheProgramRuns)
{
    Launch launch = launcher("adc_reader", Stdout_to::pipe);
    launch.environment.push_back(test_support::without_asan_quarantine());
    const auto child = start(launch);
    const test_support::Memory_growth memory = test_support::memory_growth(*child, 1500ms, 4s);
    ASSERT_GT(memory.settle_lines, 0u) << "no reading";
    ASSERT_GT(memory.before_kb, 0);
    ASSERT_GT(memory.after_kb, 0);
    // A kept request costs about 100 bytes, and a few thousand come every second: a
    // record would pass the slack within a second or two even on a loaded machine.
    EXPECT_LT(memory.after_kb - memory.before_kb, 256)
        << memory.lines << " transfers, from " << memory.before_kb << " kB to " << memory.after_kb
        << " kB";
    EXPECT_EQ(describe(stop(*child, SIGTERM)), ended_by(SIGTERM));
}

} // namespace

// The launcher's words, end to end: the program they name and the status it ends with, the
// usage asked for and the words refused with it, and the program's own arguments.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::exited_with;
using test_support::launcher_notice;
using test_support::Outcome;
using SimBoardRun = test_support::Launcher_test;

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
    Outcome outcome = test_support::run(launcher({program}));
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
    Outcome run(const std::vector<std::string>& words) const
    {
        return test_support::run(launcher(words));
    }
};

class SimBoardRunHelp : public SimBoardRunWords {};

TEST_P(SimBoardRunHelp, PrintsTheUsageOnStandardOutput)
{
    Outcome outcome = run(GetParam().words);
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(outcome.out.starts_with(
        test_support::texts::launcher_usage(test_support::native_program_path("sim_board_run")) +
        "\n"))
        << outcome.out;
    for (const char* option :
         {"--capture FILE", "--capture-limit N", "--stop-grace SECONDS",
          "--converter framing|stock", "--readings FILE", "--fail KIND:N:ERRNO", "--board pi4|pi5",
          "--gpio standin|backend", "-h, --help"}) {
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
    test_support::Launch launch = launcher({"--help"});
    launch.tool = test_support::caller_with_redirections(">/dev/full");
    Outcome outcome = test_support::run(launch);
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err, test_support::launcher_usage_failure(std::strerror(ENOSPC)));
}

class SimBoardRunRefused : public SimBoardRunWords {};

// The first line names the word refused (an option, an option and its value, or PROGRAM
// when there is none) and why; the usage follows.
TEST_P(SimBoardRunRefused, GetTheUsageOnStandardError)
{
    const Outcome help = run({"--help"});
    ASSERT_FALSE(help.out.empty());
    Outcome outcome = run(GetParam().words);
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.out, "");
    const std::size_t end = outcome.err.find('\n');
    ASSERT_NE(end, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.substr(end + 1), help.out);
    const std::string first = outcome.err.substr(0, end);
    const std::string prefix = "sim_board_run: ";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    const std::string word =
        first.substr(prefix.size(), first.find(": ", prefix.size()) - prefix.size());
    std::string words;
    for (const std::string& w : GetParam().words) {
        words += (w.empty() ? "\"\"" : in_tmpdir(w)) + " ";
    }
    EXPECT_TRUE(word == "PROGRAM" || (!word.empty() && words.find(word) != std::string::npos))
        << "the first line names no word of the words: " << first;
    EXPECT_GT(first.size(), prefix.size() + word.size() + 2) << "no why: " << first;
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
        Words_case{"StopGraceWithoutProgram", {"--stop-grace", "1"}},
        // A capture file refused, or none named: none is written into TMPDIR, which the
        // tear-down finds.
        Words_case{"CaptureWithoutProgram", {"--capture", "TMPDIR/x.vcd"}},
        Words_case{"CaptureLimitWithoutCapture", {"--capture-limit", "5", "adc_reader"}},
        Words_case{"CaptureLimitZero",
                   {"--capture", "TMPDIR/x.vcd", "--capture-limit", "0", "adc_reader"}},
        Words_case{"CaptureLimitWithUnit",
                   {"--capture", "TMPDIR/x.vcd", "--capture-limit", "12x", "adc_reader"}},
        Words_case{"CaptureLimitNegative",
                   {"--capture", "TMPDIR/x.vcd", "--capture-limit", "-1", "adc_reader"}},
        Words_case{"UnknownOptionWithAFile", {"--record", "TMPDIR/x.vcd", "adc_reader"}},
        Words_case{"CaptureIntoAnEmptyWord", {"--capture", "", "adc_reader"}},
        // The converter and the GPIO take only their own words, once.
        Words_case{"ConverterByItsPartsName", {"--converter", "mcp3564", "adc_reader"}},
        Words_case{"GpioOtherThanStandinOrBackend", {"--gpio", "wiringpi", "led_blink"}},
        Words_case{"GpioEmpty", {"--gpio", "", "led_blink"}},
        Words_case{"GpioTwice", {"--gpio", "backend", "--gpio", "standin", "led_blink"}},
        Words_case{"GpioWithoutWord", {"--gpio"}}),
    test_support::case_name);

// What the first line says for the words most often got wrong, and for --fail's words.
struct Why_case : test_support::Named_case {
    std::vector<std::string> words;
    std::string first_line;
};

class SimBoardRunWhy : public SimBoardRun, public testing::WithParamInterface<Why_case> {};

TEST_P(SimBoardRunWhy, TheFirstLineNamesTheWordAndWhy)
{
    const Outcome help = test_support::run(launcher({"--help"}));
    const Outcome outcome = test_support::run(launcher(GetParam().words));
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, GetParam().first_line + "\n" + help.out);
}

namespace texts = test_support::texts;

INSTANTIATE_TEST_SUITE_P(
    Words, SimBoardRunWhy,
    testing::Values(
        Why_case{"ConverterInCapitals",
                 {"--converter", "Stock", "adc_reader"},
                 texts::launcher_refused("--converter Stock",
                                         texts::launcher_neither("framing", "stock"))},
        Why_case{
            "CaptureLimitWithoutCapture",
            {"--capture-limit", "5", "adc_reader"},
            texts::launcher_refused("--capture-limit", texts::launcher_only_with("--capture"))},
        Why_case{"GpioTwice",
                 {"--gpio", "backend", "--gpio", "standin", "led_blink"},
                 texts::launcher_refused("--gpio", texts::launcher_given_twice)},
        Why_case{"UnknownOption",
                 {"--bogus", "adc_reader"},
                 texts::launcher_refused("--bogus", texts::launcher_not_an_option)},
        Why_case{"UnknownShortOption",
                 {"-x", "adc_reader"},
                 texts::launcher_refused("-x", texts::launcher_not_an_option)},
        Why_case{
            "ValueMissing",
            {"--gpio"},
            texts::launcher_refused("--gpio", texts::launcher_value_missing("standin|backend"))},
        Why_case{
            "NoProgram", {}, texts::launcher_refused("PROGRAM", texts::launcher_no_program_given)},
        Why_case{"CaptureIntoAnEmptyWord",
                 {"--capture", "", "adc_reader"},
                 texts::launcher_refused("--capture \"\"", "an empty file name")},
        Why_case{"BoardNotAPiOfOurs",
                 {"--board", "pi3", "adc_reader"},
                 texts::launcher_refused("--board pi3", texts::launcher_neither("pi4", "pi5"))},
        Why_case{"FailUnknownKind",
                 {"--fail", "tranfser:1:EIO", "adc_reader"},
                 texts::launcher_refused(
                     "--fail tranfser:1:EIO",
                     texts::launcher_no_fault_kind("tranfser", texts::launcher_fault_spi_kinds,
                                                   texts::launcher_fault_gpio_kinds))},
        Why_case{"FailNotThreeParts",
                 {"--fail", "transfer:EIO", "adc_reader"},
                 texts::launcher_refused("--fail transfer:EIO", texts::launcher_not_a_fault)},
        Why_case{
            "FailCountZero",
            {"--fail", "transfer:0:EIO", "adc_reader"},
            texts::launcher_refused("--fail transfer:0:EIO", texts::launcher_not_a_count("0"))}),
    test_support::case_name);

// An errno --fail does not know is refused with every name it knows, the usual ones
// among them.
TEST_F(SimBoardRun, AnUnknownErrnoNameGetsTheNames)
{
    const Outcome outcome =
        test_support::run(launcher({"--fail", "transfer:1:EIOO", "adc_reader"}));
    EXPECT_EQ(describe(outcome), exited_with(2));
    const std::string first = outcome.err.substr(0, outcome.err.find('\n'));
    const std::string names = first.substr(first.find("; the names: ") + 13);
    EXPECT_TRUE(first.starts_with(
        texts::launcher_refused("--fail transfer:1:EIOO", texts::launcher_no_errno("EIOO", ""))))
        << first;
    for (const char* name :
         {"EPERM, ", "EIO, ", "EINVAL, ", "EBUSY, ", "ESHUTDOWN, ", "ETIMEDOUT"}) {
        EXPECT_NE((names + ", ").find(name), std::string::npos)
            << name << " is not listed: " << first;
    }
}

// A value may also follow its option after '=', as getopt takes it.
TEST_F(SimBoardRun, AValueAfterAnEqualsSign)
{
    const std::string capture = in_tmpdir("TMPDIR/x.vcd");
    const Outcome outcome =
        test_support::run(launcher({"--capture=" + capture, "--stop-grace=1", "/bin/true"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(capture));
    std::filesystem::remove(capture);
}

// A name found nowhere, near one of the workbench's programs, is answered with it.
TEST_F(SimBoardRun, ANameNearAProgramOfOursSuggestsIt)
{
    const std::string bin_dir =
        std::filesystem::path(test_support::native_program_path("sim_board_run"))
            .parent_path()
            .string();
    for (const auto& [word, nearest] :
         std::vector<std::pair<std::string, std::string>>{{"adc_raeder", "adc_reader"},
                                                          {"led_blnk", "led_blink"},
                                                          {"spi-sender", "spi_sender"}}) {
        const Outcome outcome = test_support::run(launcher({word}));
        EXPECT_EQ(describe(outcome), exited_with(2));
        EXPECT_EQ(outcome.err, test_support::launcher_no_program(
                                   word, texts::launcher_did_you_mean(
                                             texts::launcher_nowhere(bin_dir), nearest)));
    }
}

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
        Outcome outcome = test_support::run(launcher(words));
        EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
        EXPECT_EQ(outcome.err, launcher_notice);
        std::string expected;
        for (const std::string& argument : c.arguments) {
            expected += in_tmpdir(argument) + "|";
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

} // namespace

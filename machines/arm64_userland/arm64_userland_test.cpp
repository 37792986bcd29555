// The arm64 package as a user of an arm64 Debian 12 or 13 gets it, in an arm64 userland
// under qemu-user (machines/arm64_userland/arm64_userland --suite SUITE): each program as
// the package installed it, run in the scenarios that machines/arm64_userland/scenarios
// lists, judged here by the emulated machines' checks; one table of cases over both
// releases. The script judges the package's own checks (install, pages, purge) and stamps
// only the results of a run whose every one passed.
#include "Cases.h"
#include "Machine_run.h"
#include "Program_lines.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>

namespace {

using test_support::load;
using test_support::Program_run;

// A Debian release, by its suite, whose userland is a machine of its own: results in
// machine-results/arm64_userland_SUITE, made by the script with --suite SUITE.
struct Suite : test_support::Named_case {
    test_support::Machine machine() const
    {
        return test_support::Machine{test_support::results_dir() + "/arm64_userland_" + name,
                                     test_support::machine_script(),
                                     {"--suite", name}};
    }
};

const auto suites = testing::Values(Suite{"bookworm"}, Suite{"trixie"});

const Suite& suite_of(const Suite& suite)
{
    return suite;
}
template <typename Row> const Suite& suite_of(const std::tuple<Suite, Row>& row)
{
    return std::get<0>(row);
}

// Cases of one release, a table's rows or combined with a table: the results of this
// build's run of its script first, or the case is skipped where the script cannot run here.
template <typename Row> class In_userland : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override
    {
        test_support::expect_results_of_this_build(suite_of(this->GetParam()).machine());
    }
};

using InUserland = In_userland<Suite>;

TEST_P(InUserland, TheRunRanExactlyTheListedRuns)
{
    test_support::expect_exactly_the_listed_runs(GetParam().machine());
}

// What the run was made of: the programs (the package's tree), the package, the userland,
// the script with its scenarios and the machines' runner.
TEST_P(InUserland, ItsStampListsWhatItRan)
{
    const std::string dir = std::string("/") + WORKBENCH_MACHINE_DIR;
    test_support::expect_stamp_lists_programs_and(
        {"_arm64.deb", "/" + std::string(GetParam().name) + "-arm64-minbase-man-db.tar",
         dir + "/arm64_userland", dir + "/scenarios", "/machines/runner.sh"},
        GetParam().machine());
}

INSTANTIATE_TEST_SUITE_P(Suites, InUserland, suites, test_support::case_name);

// A program that ends by itself there, named for its scenario and program: its end, its
// standard output and its standard error, whole.
struct Run_case : test_support::Named_case {
    const char* scenario;
    const char* program;
    std::string end; // as test_support::describe says it
    std::string out;
    std::string err;
};

using RunInUserland = In_userland<std::tuple<Suite, Run_case>>;

TEST_P(RunInUserland, EndsAsItShouldWithOnlyItsOwnMessages)
{
    const auto& [suite, c] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(c.scenario, c.program, run, suite.machine()));
    EXPECT_EQ(test_support::describe(run.outcome), c.end);
    EXPECT_EQ(run.outcome.out, c.out);
    EXPECT_EQ(run.outcome.err, c.err);
}

// The GPIO backend's message where no GPIO controller is there at all.
const std::string no_gpio_controller =
    test_support::texts::gpio_not_found(test_support::texts::gpio_chip_failed(
        test_support::texts::gpio_chip_nodes, std::strerror(ENOENT))) +
    "\n";

INSTANTIATE_TEST_SUITE_P(
    Table, RunInUserland,
    testing::Combine(
        suites, testing::Values(
                    // The userland has no /dev/spidev0.0 ...
                    Run_case{"no_spi_device_adc_reader", "no_spi_device", "adc_reader",
                             test_support::exited_with(1), "", test_support::spi_open_message},
                    Run_case{"no_spi_device_spi_sender", "no_spi_device", "spi_sender",
                             test_support::exited_with(1), "", test_support::spi_open_message},
                    // ... and no GPIO controller: led_blink on the package's GPIO backend says
                    // why its set-up failed.
                    Run_case{"no_gpio_nodes_led_blink", "no_gpio_nodes", "led_blink",
                             test_support::exited_with(1),
                             std::string(test_support::texts::blink_start) + "\n",
                             no_gpio_controller + test_support::texts::blink_setup_failed + "\n"})),
    test_support::case_name);

// A ticker there, stopped by SIGTERM between two ticks.
using TickerInUserland = In_userland<std::tuple<Suite, test_support::Named_case>>;

TEST_P(TickerInUserland, HalfSecFirstThenAboutTwoForEveryHello)
{
    const auto& [suite, ticker] = GetParam();
    test_support::expect_ticker_scenario(ticker.name, suite.machine());
}

INSTANTIATE_TEST_SUITE_P(Programs, TickerInUserland,
                         testing::Combine(suites,
                                          testing::ValuesIn(test_support::ticker_scenarios)),
                         test_support::case_name);

// A test program that finds no results of this build has the machine's script make them,
// and the script's end decides the case: results stamped, a failure that says why, or a
// skip where the script says it cannot run here (the userland's status 77). A script of
// the row's own stands in for the machine's.
struct Script_case : test_support::Named_case {
    const char* body; // the script's, after #!/bin/sh; its arguments: --out RESULTS run
    testing::TestPartResult::Type result; // kSuccess: nothing reported
    const char* says;                     // what the failure or the skip says
};

class MakingTheResults : public testing::TestWithParam<Script_case> {};

TEST_P(MakingTheResults, TheScriptsEndDecidesTheCase)
{
    const Script_case& c = GetParam();
    const test_support::Temporary_folder folder;
    const test_support::Machine machine{folder.path("results"), folder.path("machine")};
    test_support::write_script(machine.script, std::string(c.body) + "\n");
    testing::TestPartResultArray reported;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
        test_support::expect_results_of_this_build(machine);
    }
    if (c.result == testing::TestPartResult::kSuccess) {
        EXPECT_EQ(reported.size(), 0);
        return;
    }
    ASSERT_EQ(reported.size(), 1);
    const testing::TestPartResult& part = reported.GetTestPartResult(0);
    EXPECT_EQ(part.type(), c.result);
    EXPECT_NE(std::string(part.message()).find(c.says), std::string::npos) << part.message();
}

INSTANTIATE_TEST_SUITE_P(Table, MakingTheResults,
                         testing::Values(
                             // The stamp lists the script itself, older than the stamp.
                             Script_case{"stamped", R"(printf '%s\n' "$0" >"$2/stamp")",
                                         testing::TestPartResult::kSuccess, ""},
                             Script_case{"no_stamp", "exit 0",
                                         testing::TestPartResult::kFatalFailure, "no stamp"},
                             Script_case{"failed", "exit 1", testing::TestPartResult::kFatalFailure,
                                         "the boot of this build failed"},
                             Script_case{"cannot_run_here", "exit 77",
                                         testing::TestPartResult::kSkip, "cannot run here"}),
                         test_support::case_name);

} // namespace

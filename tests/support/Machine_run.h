// The results of one boot of an emulated machine (machines/NAME/NAME, or for a machine of
// several models machines/NAME/NAMEMODEL), as its tests read them: the layout that
// machines/runner.sh states, one folder per program run, for the runs that
// machines/NAME/scenarios lists. Results that are not those of this build (machine.sh's
// stamp) are made again here by the machine's own script, so that a machine's test
// program run whole by hand boots its machine as the ctest fixture does. Header-only: the
// machine's test target defines WORKBENCH_MACHINE_RESULTS, the results' folder inside the
// build tree, and WORKBENCH_MACHINE_DIR, the machine's folder inside the checkout
// (machines/machines.cmake).
#pragma once

#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Texts.h"
#include "Ticker_checks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

using test_support::Outcome;

inline std::string results_dir()
{
    const char* dir = std::getenv("WORKBENCH_MACHINE_RESULTS");
    return dir != nullptr && *dir != '\0'
               ? dir
               : test_support::build_tree_path(WORKBENCH_MACHINE_RESULTS);
}

// machines/NAME of the checkout.
inline std::string machine_dir()
{
    return test_support::checkout_path(WORKBENCH_MACHINE_DIR);
}

// machines/NAME/NAME, the script that boots the machine.
inline std::string machine_script()
{
    const std::filesystem::path dir = machine_dir();
    return (dir / dir.filename()).string();
}

// One boot's results and the script that makes them: the machine's own, or for a machine
// of several models those of the model named (machine_model("raspi4")), in a folder of
// that name under WORKBENCH_MACHINE_RESULTS.
struct Machine {
    std::string results = results_dir();
    std::string script = machine_script();
    std::vector<std::string> options = {}; // the script's, before --out (such as --suite)
    // The script's arguments that make the results again.
    std::vector<std::string> arguments() const
    {
        std::vector<std::string> all = options;
        all.insert(all.end(), {"--out", results, "run"});
        return all;
    }
    // What to run to make the results again.
    std::string rerun() const
    {
        std::string command = script;
        for (const std::string& argument : arguments()) {
            command += " " + argument;
        }
        return command;
    }
};

inline Machine machine_model(const std::string& name)
{
    return Machine{results_dir() + "/" + name, machine_dir() + "/" + name};
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

using test_support::lines_of;

// Why the results folder does not hold the results of this build, or nothing when it
// does: a boot that came to its end left its stamp there (machines/machine.sh,
// write_stamp), and every file the stamp lists is still there, none changed since.
inline std::string not_of_this_build(const std::string& results)
{
    namespace fs = std::filesystem;
    const std::string stamp = results + "/stamp";
    std::error_code error;
    const fs::file_time_type made = fs::last_write_time(stamp, error);
    if (error) {
        return "no stamp of a whole boot in " + results;
    }
    const std::vector<std::string> inputs = lines_of(test_support::read_file(stamp));
    if (inputs.empty()) {
        return stamp + " lists nothing";
    }
    for (const std::string& input : inputs) {
        const fs::file_time_type changed = fs::last_write_time(input, error);
        if (error) {
            return input + " is gone since the boot";
        }
        if (changed > made) {
            return input + " changed since the boot";
        }
    }
    return "";
}

// What a boot that the tests start themselves may take: the machine's set-up (downloads,
// the arm64 build) and the boot, as the ctest fixture's tests are given.
inline constexpr std::chrono::minutes boot_time_limit{30};

// The status of a machine's script that cannot run the machine here (the kernel refuses
// what it needs), as ctest's SKIP_RETURN_CODE of its run.
inline constexpr int skipped_status = 77;

// The machine's results are those of this build: when they are not, its script boots it
// into them (run, every scenario; it builds the arm64 programs first), once in a process.
// The lock of the results folder holds a second test program of the machine meanwhile,
// which then finds them made. Fails the calling test when the boot failed, and skips it
// when the script said it cannot run here (its standard error says why).
inline void expect_results_of_this_build(const Machine& machine)
{
    struct Boot {
        std::string failure; // "" for none
        bool skipped = false;
    };
    static std::map<std::string, Boot> boots; // by results folder
    auto known = boots.find(machine.results);
    if (known == boots.end()) {
        Boot done;
        std::string& failure = done.failure;
        std::error_code error;
        std::filesystem::create_directories(machine.results, error);
        const int folder = open(machine.results.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || flock(folder, LOCK_EX) != 0) {
            failure = "cannot lock " + machine.results;
        } else if (const std::string why = not_of_this_build(machine.results); !why.empty()) {
            std::cerr << "machine_run: " << why << ": " << machine.rerun() << '\n';
            test_support::Launch boot =
                test_support::native_launch(machine.script, machine.arguments());
            boot.stdout_to = test_support::Stdout_to::inherit;
            boot.inherit_stderr = true;
            const Outcome outcome = test_support::run(boot, boot_time_limit);
            if (test_support::describe(outcome) == test_support::exited_with(skipped_status)) {
                done.skipped = true;
            } else if (test_support::describe(outcome) != test_support::exited_with(0)) {
                failure = machine.rerun() + ": " + test_support::describe(outcome);
            } else if (const std::string still = not_of_this_build(machine.results);
                       !still.empty()) {
                failure = "after " + machine.rerun() + ": " + still;
            }
        }
        if (folder >= 0) {
            close(folder);
        }
        known = boots.emplace(machine.results, done).first;
    }
    if (known->second.skipped) {
        GTEST_SKIP() << machine.rerun() << " cannot run here (status " << skipped_status << ")";
    }
    ASSERT_EQ(known->second.failure, "") << "the boot of this build failed";
}

// Every program run of every scenario, as "SCENARIO/PROGRAM", from the machine's list.
inline std::vector<std::string> listed_runs()
{
    std::vector<std::string> runs;
    std::ifstream list(machine_dir() + "/scenarios");
    for (std::string line; std::getline(list, line);) {
        std::istringstream words(line);
        std::string scenario;
        if (!(words >> scenario) || scenario.front() == '#') {
            continue;
        }
        for (std::string program; words >> program;) {
            runs.push_back(scenario);
            runs.back() += "/";
            runs.back() += program;
        }
    }
    return runs;
}

// One program run of one scenario, as the machine sent it back.
struct Program_run {
    std::string dir; // its results folder, with a trailing slash
    Outcome outcome;
    double seconds = 0; // its window's length, for runs stopped by a signal
};

// Fails the calling test when the run is not one the list names or did not come back.
inline void load(const std::string& scenario, const std::string& program, Program_run& run,
                 const Machine& machine = {})
{
    ASSERT_NO_FATAL_FAILURE(expect_results_of_this_build(machine));
    if (testing::Test::IsSkipped()) {
        return;
    }
    const std::string name = scenario + "/" + program;
    const std::vector<std::string> runs = listed_runs();
    ASSERT_NE(std::find(runs.begin(), runs.end(), name), runs.end())
        << name << " is not a run that " << machine_dir() << "/scenarios lists";
    run.dir = machine.results + "/" + name + "/";
    ASSERT_TRUE(exists(run.dir + "status"))
        << "no result for " << name << " in " << machine.results << ": run " << machine.rerun();
    const std::string status = test_support::read_file(run.dir + "status");
    std::istringstream words(status);
    std::string how;
    int number = -1;
    ASSERT_TRUE(words >> how >> number && (how == "exit" || how == "signal")) << status;
    run.outcome.exited = how == "exit";
    run.outcome.status = run.outcome.exited ? number : -1;
    run.outcome.signal = run.outcome.exited ? 0 : number;
    run.outcome.timed_out = exists(run.dir + "timed_out");
    run.outcome.out = test_support::read_file(run.dir + "stdout");
    run.outcome.err = test_support::read_file(run.dir + "stderr");
    if (exists(run.dir + "window")) {
        double started = 0;
        double stopped = 0;
        std::istringstream(test_support::read_file(run.dir + "window")) >> started >> stopped;
        run.seconds = stopped - started;
    }
}

// The boot ran exactly the runs that the list names: a scenario that did not run, or a
// program run that the list does not name, shows here.
inline void expect_exactly_the_listed_runs(const Machine& machine = {})
{
    ASSERT_NO_FATAL_FAILURE(expect_results_of_this_build(machine));
    if (testing::Test::IsSkipped()) {
        return;
    }
    std::vector<std::string> listed = listed_runs();
    ASSERT_FALSE(listed.empty()) << "no runs in " << machine_dir() << "/scenarios";
    std::vector<std::string> came_back;
    std::error_code error;
    for (const auto& scenario : std::filesystem::directory_iterator(machine.results, error)) {
        if (!scenario.is_directory()) {
            continue;
        }
        for (const auto& program : std::filesystem::directory_iterator(scenario.path())) {
            if (exists(program.path().string() + "/status")) {
                came_back.push_back(scenario.path().filename().string() + "/" +
                                    program.path().filename().string());
            }
        }
    }
    ASSERT_FALSE(error) << machine.results << ": " << error.message();
    std::sort(listed.begin(), listed.end());
    std::sort(came_back.begin(), came_back.end());
    EXPECT_EQ(came_back, listed);
}

// The stamp lists what the run was made of: each program of the listed runs (by its name,
// from the arm64 tree), and a path that ends with each of also_ends.
inline void expect_stamp_lists_programs_and(const std::vector<std::string>& also_ends,
                                            const Machine& machine = {})
{
    ASSERT_NO_FATAL_FAILURE(expect_results_of_this_build(machine));
    if (testing::Test::IsSkipped()) {
        return;
    }
    const std::vector<std::string> stamp =
        lines_of(test_support::read_file(machine.results + "/stamp"));
    std::vector<std::string> ends;
    for (const std::string& run : listed_runs()) {
        ends.push_back(run.substr(run.find('/')));
    }
    ends.insert(ends.end(), also_ends.begin(), also_ends.end());
    for (const std::string& end : ends) {
        EXPECT_TRUE(std::any_of(stamp.begin(), stamp.end(),
                                [&](const std::string& path) { return path.ends_with(end); }))
            << end << " is not in " << machine.results << "/stamp";
    }
}

// The boot's stamp lists what it ran: the programs, the guest side and the runner that
// every machine sources, the texts it reads and the machine's own init.
inline void expect_stamp_of_what_it_ran(const Machine& machine = {})
{
    const std::string init = std::string("/") + WORKBENCH_MACHINE_DIR + "/init";
    expect_stamp_lists_programs_and({"/machines/guest.sh", "/machines/runner.sh",
                                     "/tests/support/texts.txt",
                                     "/tests/support/generated/texts.sh", init},
                                    machine);
}

// A ticker stopped by SIGTERM: nothing on standard error, "Half Sec" first, then about
// two for every "Hello, World!".
inline void expect_ticker_lines(const Program_run& run)
{
    EXPECT_EQ(test_support::describe(run.outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(run.outcome.err, "");
    ASSERT_GT(run.seconds, 2.0);
    test_support::expect_ticker_lines(lines_of(run.outcome.out), run.seconds, 1);
}

// The tickers' scenarios, which every machine runs alike, each named for its program
// (machines/runner.sh).
inline const std::vector<test_support::Named_case> ticker_scenarios = {"thread_ticker",
                                                                       "poll_ticker"};

// A ticker's run in its own scenario, judged as above.
inline void expect_ticker_scenario(const char* ticker, const Machine& machine = {})
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(ticker, ticker, run, machine));
    if (!testing::Test::IsSkipped()) {
        expect_ticker_lines(run);
    }
}

// The SPI programs' message when there is no /dev/spidev0.0.
inline const std::string spi_open_message =
    test_support::texts::error_line(test_support::texts::spi_open_failed, std::strerror(ENOENT));

} // namespace test_support

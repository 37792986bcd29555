// The results of one boot of an emulated machine (machines/NAME/NAME, or for a machine of
// several models machines/NAME/NAMEMODEL), as its tests read them: one folder per program
// run, NAME_OF_SCENARIO/PROGRAM/ with stdout, stderr, status and, for a run stopped by a
// signal, window. The runs are those that machines/NAME/scenarios lists. Header-only: the
// machine's test target defines WORKBENCH_MACHINE_RESULTS, the results' folder inside the
// build tree, and WORKBENCH_MACHINE_DIR, the machine's folder inside the checkout
// (machines/machines.cmake).
#pragma once

#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Ticker_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace machine_run {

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
    // What to run to make the results again.
    std::string rerun() const { return script + " --out " + results + " run"; }
};

inline Machine machine_model(const std::string& name)
{
    return Machine{results_dir() + "/" + name, machine_dir() + "/" + name};
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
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
    double seconds = 0; // from start to the stop signal, for runs stopped by a signal
};

// Fails the calling test when the run is not one the list names or did not come back.
inline void load(const std::string& scenario, const std::string& program, Program_run& run,
                 const Machine& machine = {})
{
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

using test_support::lines_of;

// The boot ran exactly the runs that the list names: a scenario that did not run, or a
// program run that the list does not name, shows here.
inline void expect_exactly_the_listed_runs(const Machine& machine = {})
{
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

// A ticker stopped by SIGTERM: nothing on standard error, "Half Sec" first, then about
// two for every "Hello, World!".
inline void expect_ticker_lines(const Program_run& run)
{
    EXPECT_EQ(test_support::describe(run.outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(run.outcome.err, "");
    ASSERT_GT(run.seconds, 2.0);
    test_support::expect_ticker_lines(lines_of(run.outcome.out), run.seconds, 1);
}

// The SPI programs' message when there is no /dev/spidev0.0.
inline constexpr const char* spi_open_message =
    "Erreur lors de l'ouverture du périphérique SPI: No such file or directory\n";

} // namespace machine_run

// The launcher sim_board_run end to end on this machine's own programs, as its tests set it
// up: each test gives the launcher a TMPDIR of its own, where the testbed lives, and checks
// that it is empty at the end; the test's own files (scripts, reports, captures) are in a
// folder beside it.
#pragma once

#include "Child.h"
#include "Files.h"
#include "Process_state.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace test_support {

class Launcher_test : public testing::Test {
  protected:
    void TearDown() override;

    // The launcher with the words a user types after it (sim_board_launch), on the test's
    // TMPDIR; a word that starts with "TMPDIR/" stands for that path in the test's TMPDIR.
    Launch launcher(const std::vector<std::string>& words,
                    Stdout_to stdout_to = Stdout_to::capture) const;

    const std::string& tmpdir() const { return tmpdir_.path(); }

    // word with a leading "TMPDIR/" made the path in the test's TMPDIR.
    std::string in_tmpdir(const std::string& word) const;

    // A path in the test's own folder.
    std::string file(const std::string& name) const { return files_.path(name); }

    // An executable shell script in the test's own folder, for the launcher to run.
    std::string script(const std::string& name, const std::string& body) const;

    // A program that writes each of its descriptors and what it is open on ("1 /dev/null")
    // into report.
    std::string descriptor_reporter(const std::string& report) const;

    // A program that says "ready" once it listens, then ends with status 100 + the number of
    // the first stop signal it gets (SIGTERM: 115).
    std::string stop_reporter() const;

    // A program deaf to the stop signals: they stay ignored across exec, so what it runs
    // after the setup is as deaf as it is. It says "ready" once it is deaf.
    std::string deaf(const std::string& then) const;

  private:
    const Temporary_folder tmpdir_;
    const Temporary_folder files_;
};

// Launch::tool for a caller that sets up its signals or descriptors with shell words, then
// starts the launcher as its own process.
std::vector<std::string> caller(const std::string& shell, const std::string& setup);

// Launch::tool for a caller whose setup is written into its exec: exec "$0" "$@" WORDS.
std::vector<std::string> caller_with_redirections(const std::string& words);

// What a descriptor report says: descriptor number, and what it is open on.
std::map<int, std::string> read_report(const std::string& text);

} // namespace test_support

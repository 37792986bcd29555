// The program the launcher runs for its word, end to end: found as a shell finds it, the
// workbench's own first; and refused, before anything starts, where the board's preload
// would never reach it (a static program, a set-user-ID one of another user), since it
// would then open the host's devices under the notice of a simulated board.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
using test_support::shell_quoted;
using test_support::Stdout_to;
using SimBoardRun = test_support::Launcher_test;

// A word found where a shell finds it: the caller's setup (shell words, FOLDER standing for
// a folder of the test's that holds a script named after the word) decides PATH and the
// current folder; the first line the launcher's program writes tells which one ran.
struct Lookup_case : test_support::Named_case {
    const char* setup;
    std::vector<std::string> words;
    const char* first_line; // whole, or the start of a reading
};

class SimBoardRunLookup : public SimBoardRun, public testing::WithParamInterface<Lookup_case> {};

TEST_P(SimBoardRunLookup, RunsTheProgramAShellWould)
{
    const Lookup_case& c = GetParam();
    const std::string folder = file("folder");
    std::filesystem::create_directory(folder);
    test_support::write_script(folder + "/" + c.words.front(), "echo the folder script\n");
    std::string setup = c.setup;
    for (std::size_t at; (at = setup.find("FOLDER")) != std::string::npos;) {
        setup.replace(at, 6, shell_quoted(folder));
    }
    Launch launch = launcher(c.words, Stdout_to::pipe);
    launch.tool = test_support::caller("/bin/sh", setup);
    const auto child = test_support::start(launch);
    const std::optional<std::string> line = child->read_line(test_support::end_timeout);
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    ASSERT_TRUE(line.has_value()) << describe(outcome) << "\n" << outcome.err;
    EXPECT_TRUE(line->starts_with(c.first_line)) << *line << "\n" << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Paths, SimBoardRunLookup,
                         testing::Values(
                             // An empty entry of PATH is the current folder.
                             Lookup_case{"EmptyEntryIsTheCurrentFolder",
                                         "cd FOLDER && PATH=:/usr/bin:/bin",
                                         {"probe"},
                                         "the folder script"},
                             // PATH unset: the system's default path (/bin:/usr/bin), not the
                             // launcher's folder alone.
                             Lookup_case{"UnsetIsTheSystemsDefault",
                                         "unset PATH",
                                         {"echo", "from the default path"},
                                         "from the default path"},
                             // The workbench's programs, beside the launcher, before any on PATH.
                             Lookup_case{"TheWorkbenchsBeforePath",
                                         "PATH=FOLDER:$PATH",
                                         {"adc_reader"},
                                         test_support::texts::reading_prefix}),
                         test_support::case_name);

// A program that the board's preload cannot reach is refused with why, status 2, before the
// board's notice and before it starts.
std::string out_of_reach(const std::string& word, const std::string& why)
{
    return test_support::texts::launcher_out_of_reach(word, why) + "\n";
}

// The static probe of this build tree (STATIC_PROBE: its path inside the tree).
std::string static_probe()
{
    return test_support::build_tree_path(STATIC_PROBE);
}

TEST_F(SimBoardRun, AStaticProgramIsRefused)
{
    const std::string probe = static_probe();
    const Outcome outcome = test_support::run(launcher({probe}));
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.err, out_of_reach(probe, test_support::texts::launcher_static(probe)));
    EXPECT_EQ(outcome.out, "") << "the program ran";
}

// The kernel takes a "#!" line's interpreter up to the first blank: the probe is copied
// into the test's folder, whose path has none, whatever the checkout's has.
TEST_F(SimBoardRun, AScriptOfAStaticInterpreterIsRefused)
{
    const std::string interpreter = file("static_interpreter");
    std::filesystem::copy_file(static_probe(), interpreter);
    const std::string script = file("script");
    std::ofstream(script) << "#!" << interpreter << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const Outcome outcome = test_support::run(launcher({script}));
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.err,
              out_of_reach(script, test_support::texts::launcher_static(
                                       test_support::texts::launcher_interpreter(interpreter))));
    EXPECT_EQ(outcome.out, "") << "the program ran";
}

// As root, a copy of true that is set-user-ID to nobody; as any other user, the system's su,
// set-user-ID to root on every Debian.
TEST_F(SimBoardRun, ASetUserIdProgramOfAnotherUserIsRefused)
{
    std::string program = "/bin/su";
    if (getuid() == 0) {
        program = file("true_of_nobody");
        std::filesystem::copy_file("/bin/true", program);
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(chown(program.c_str(), nobody, nobody), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(program.c_str(), 04755), 0) << std::strerror(errno);
    }
    const Outcome outcome = test_support::run(launcher({program}));
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.err, out_of_reach(program, test_support::texts::launcher_set_id(program)));
}

// The same program set-user-ID to the caller itself changes nobody's identity: the preload
// reaches it, and it runs.
TEST_F(SimBoardRun, ASetUserIdProgramOfTheCallersOwnRuns)
{
    const std::string program = file("own_true");
    std::filesystem::copy_file("/bin/true", program);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0) << std::strerror(errno);
    const Outcome outcome = test_support::run(launcher({program}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
}

} // namespace

// What the loader takes into the build tree's programs: only the libraries of their run
// paths and of the system, never one from the folder they are started in. Every program
// and library of the tree is looked at with readelf: no run path of theirs holds an empty
// entry, which the loader takes as the current folder.
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::describe;
using test_support::Outcome;
using test_support::Stdout_to;
using SimBoardRun = test_support::Launcher_test;

// led_blink under the launcher, started from a folder that holds a libc.so.6 of its own (an
// empty file, which the loader cannot load): it runs on the system's C library.
TEST_F(SimBoardRun, LedBlinkIgnoresALibcInTheCurrentFolder)
{
    const std::string folder = file("with_libc");
    std::filesystem::create_directory(folder);
    std::ofstream(folder + "/libc.so.6").flush();
    test_support::Launch launch = launcher({"led_blink"}, Stdout_to::pipe);
    launch.tool = test_support::caller("/bin/sh", "cd " + test_support::shell_quoted(folder));
    const auto child = test_support::start(launch);
    const auto line = child->read_line(test_support::end_timeout);
    if (line != test_support::texts::blink_start) {
        const Outcome outcome = child->wait(10s);
        FAIL() << "led_blink's first line: " << line.value_or("(none)") << "; " << describe(outcome)
               << "\n"
               << outcome.err;
    }
    EXPECT_EQ(describe(test_support::stop(*child, SIGTERM)), test_support::ended_by(SIGTERM));
}

// Each run path (DT_RUNPATH or DT_RPATH) of an ELF file, as readelf -d shows it.
std::vector<std::string> run_paths(const std::string& elf, std::string& output)
{
    const Outcome outcome =
        test_support::run(test_support::native_launch("/usr/bin/readelf", {"-d", "-W", elf}));
    output = outcome.out;
    std::vector<std::string> paths;
    for (const std::string& line : test_support::lines_of(outcome.out)) {
        if (line.find("(RUNPATH)") == std::string::npos &&
            line.find("(RPATH)") == std::string::npos) {
            continue;
        }
        const std::size_t open = line.find('[');
        const std::size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && close > open) {
            paths.push_back(line.substr(open + 1, close - open - 1));
        }
    }
    return paths;
}

// A program or a shared library: an ELF file of type ET_EXEC or ET_DYN.
bool loadable_elf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[18] = {};
    if (!in.read(header, sizeof header)) {
        return false;
    }
    if (std::string(header, 4) != "\x7f"
                                  "ELF") {
        return false;
    }
    // e_type, in the file's byte order (EI_DATA: 1 little-endian, 2 big-endian).
    const auto type = static_cast<unsigned char>(header[5] == 2 ? header[17] : header[16]);
    return type == 2 || type == 3;
}

// Every program and library under tree, with its run paths: none holds an empty entry.
// Returns how many have one.
std::size_t check_run_paths(const std::filesystem::path& tree)
{
    std::size_t looked_at = 0;
    std::size_t with_run_path = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || entry.is_symlink() || !loadable_elf(entry.path())) {
            continue;
        }
        ++looked_at;
        std::string output;
        const std::vector<std::string> paths = run_paths(entry.path().string(), output);
        with_run_path += paths.empty() ? 0u : 1u;
        for (const std::string& path : paths) {
            const std::string between = ":" + path + ":";
            EXPECT_TRUE(!path.empty() && between.find("::") == std::string::npos)
                << entry.path().string() << ": run path [" << path
                << "], whose empty entry is the current folder";
        }
    }
    EXPECT_GT(looked_at, 0u) << "no program in " << tree.string();
    return with_run_path;
}

TEST(BuildTree, NoRunPathHoldsAnEmptyEntry)
{
    // led_blink and the tests that link the GPIO backend have one: readelf was read.
    EXPECT_GT(check_run_paths(test_support::build_tree_path("")), 0u)
        << "no program or library with a run path";
}

// Installed (led_blink's install rules, as cmake --install runs them, which links nothing
// again), led_blink's run path is its own folder's ($ORIGIN/../lib/workbench, where the
// GPIO backend goes), with no empty entry.
TEST(InstalledTree, RunPathsAreTheirOwnFolders)
{
    const test_support::Temporary_folder prefix;
    const Outcome installed = test_support::run(test_support::native_launch(
        CMAKE_COMMAND, {"-DCMAKE_INSTALL_PREFIX=" + prefix.path(), "-P",
                        test_support::build_tree_path("led_blink/cmake_install.cmake")}));
    ASSERT_EQ(describe(installed), test_support::exited_with(0)) << installed.out << installed.err;
    check_run_paths(prefix.path());
    std::string output;
    const std::vector<std::string> paths = run_paths(prefix.path("bin/led_blink"), output);
    EXPECT_TRUE(paths.empty() || paths == std::vector<std::string>{"$ORIGIN/../lib/workbench"})
        << output;
}

} // namespace

// The environment the simulated board hands to a program: variables meant for the program
// go inside QEMU_SET_ENV when it runs under qemu-user, and a launch's QEMU_SET_ENV entries
// become the one comma-separated list qemu-user reads, so that none hides another.
#include "Cases.h"
#include "Environment.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One variable of this process's environment set (or unset, for nullptr) while the object
// lives, then as it was: no test leaves the next one a setting of its own.
class Scoped_setting {
  public:
    Scoped_setting(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        put(name, value);
    }
    ~Scoped_setting() { put(name_, old_ ? old_->c_str() : nullptr); }
    Scoped_setting(const Scoped_setting&) = delete;
    Scoped_setting& operator=(const Scoped_setting&) = delete;

  private:
    static void put(const char* name, const char* value)
    {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    const char* name_;
    std::optional<std::string> old_;
};

// A new folder under /tmp, whatever TMPDIR holds (a blank, a quote), removed with this
// object: the loader's links go into one.
struct Plain_folder {
    Plain_folder()
    {
        std::string name = "/tmp/workbench_linksXXXXXX";
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        }
        path = name;
    }
    ~Plain_folder() { std::filesystem::remove_all(path); }
    Plain_folder(const Plain_folder&) = delete;
    Plain_folder& operator=(const Plain_folder&) = delete;

    std::string path;
};

std::vector<std::string> entries_named(const std::vector<std::string>& environment,
                                       const std::string& name)
{
    std::vector<std::string> found;
    std::copy_if(environment.begin(), environment.end(), std::back_inserter(found),
                 [&](const std::string& entry) { return entry.starts_with(name + "="); });
    return found;
}

TEST(ProgramAssignment, PlainForANativeProgramInsideQemuSetEnvForAnEmulatedOne)
{
    {
        const Scoped_setting native("WORKBENCH_PRELOAD_VAR", nullptr);
        EXPECT_EQ(sim_board::program_assignment("LD_LIBRARY_PATH", "/s"), "LD_LIBRARY_PATH=/s");
    }
    const Scoped_setting emulated("WORKBENCH_PRELOAD_VAR", "QEMU_SET_ENV");
    EXPECT_EQ(sim_board::program_assignment("LD_LIBRARY_PATH", "/s"),
              "QEMU_SET_ENV=LD_LIBRARY_PATH=/s");
    EXPECT_EQ(sim_board::preload_assignment("/p.so"), "QEMU_SET_ENV=LD_PRELOAD=/p.so");
}

TEST(EnvironmentWith, QemuSetEnvEntriesOfALaunchJoinIntoOneList)
{
    // This process's own QEMU_SET_ENV is replaced by the launch's, as any other variable.
    const Scoped_setting own("QEMU_SET_ENV", "FROM_THE_TEST=1");
    const std::vector<std::string> environment =
        sim_board::environment_with({"QEMU_SET_ENV=LD_PRELOAD=/p.so", "SIM_BOARD_GPIO_RECORD=/r",
                                     "QEMU_SET_ENV=LD_LIBRARY_PATH=/s"});
    EXPECT_EQ(entries_named(environment, "QEMU_SET_ENV"),
              std::vector<std::string>{"QEMU_SET_ENV=LD_PRELOAD=/p.so,LD_LIBRARY_PATH=/s"});
    EXPECT_EQ(entries_named(environment, "SIM_BOARD_GPIO_RECORD"),
              std::vector<std::string>{"SIM_BOARD_GPIO_RECORD=/r"});
}

TEST(EnvironmentWith, OtherVariablesOfALaunchReplaceEachOther)
{
    const std::vector<std::string> environment =
        sim_board::environment_with({"LD_LIBRARY_PATH=/a", "LD_LIBRARY_PATH=/b"});
    EXPECT_EQ(entries_named(environment, "LD_LIBRARY_PATH"),
              std::vector<std::string>{"LD_LIBRARY_PATH=/b"});
}

// The dynamic loader splits LD_PRELOAD at blanks and colons, qemu-user QEMU_SET_ENV at
// commas: a library in a folder whose name holds one is named through a link without them.
struct Folder_case : test_support::Named_case {
    const char* folder;
};

const Folder_case folder_cases[] = {
    {"Blank", "with blank"},
    {"Colon", "with:colon"},
    {"Comma", "with,comma"},
    {"QuoteAndAccent", "quote' and \xc3\xa9 with blank"},
};

class LoaderPath : public testing::TestWithParam<Folder_case> {};

TEST_P(LoaderPath, ALibraryInAFolderWithASplittingCharacterIsNamedThroughALinkToIt)
{
    const test_support::Temporary_folder parent;
    const std::string folder = parent.path(GetParam().folder);
    // Links in a folder without any of those characters, whatever TMPDIR holds.
    const Plain_folder links_folder;
    const std::string library = folder + "/libseam.so";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::ofstream(library) << "not a library";
    const Scoped_setting links("WORKBENCH_LOADER_DIR", (links_folder.path + "/links").c_str());

    const std::string path = sim_board::loader_path(library);
    EXPECT_EQ(path.find_first_of(" :,"), std::string::npos) << path;
    EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(library));
    EXPECT_EQ(sim_board::loader_path(library), path) << "a second call names the same link";
    EXPECT_EQ(sim_board::preload_assignment({library, "/usr/lib/p.so"}),
              "LD_PRELOAD=" + path + ":/usr/lib/p.so");
}

INSTANTIATE_TEST_SUITE_P(Folders, LoaderPath, testing::ValuesIn(folder_cases),
                         test_support::case_name);

TEST(LoaderPathDir, AFolderOthersMayWriteIntoIsRefused)
{
    const Plain_folder links;
    ASSERT_EQ(chmod(links.path.c_str(), 0777), 0);
    {
        const Scoped_setting open_folder("WORKBENCH_LOADER_DIR", links.path.c_str());
        EXPECT_THROW(sim_board::loader_path("/a b/lib.so"), std::runtime_error);
    }
    EXPECT_EQ(sim_board::loader_path("/usr/lib/plain.so"), "/usr/lib/plain.so");
}

TEST(LoaderPathDir, AFolderWithABlankIsRefused)
{
    const Scoped_setting blank("WORKBENCH_LOADER_DIR", "/tmp/links with a blank");
    EXPECT_THROW(sim_board::loader_path("/a b/lib.so"), std::runtime_error);
}

} // namespace

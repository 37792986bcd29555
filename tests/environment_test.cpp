// The environment the simulated board hands to a program: variables meant for the program
// go inside QEMU_SET_ENV when it runs under qemu-user, and a launch's QEMU_SET_ENV entries
// become the one comma-separated list qemu-user reads, so that none hides another.
#include "Environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    unsetenv("WORKBENCH_PRELOAD_VAR");
    EXPECT_EQ(sim_board::program_assignment("LD_LIBRARY_PATH", "/s"), "LD_LIBRARY_PATH=/s");
    setenv("WORKBENCH_PRELOAD_VAR", "QEMU_SET_ENV", 1);
    EXPECT_EQ(sim_board::program_assignment("LD_LIBRARY_PATH", "/s"),
              "QEMU_SET_ENV=LD_LIBRARY_PATH=/s");
    EXPECT_EQ(sim_board::preload_assignment("/p.so"), "QEMU_SET_ENV=LD_PRELOAD=/p.so");
}

TEST(EnvironmentWith, QemuSetEnvEntriesOfALaunchJoinIntoOneList)
{
    // This process's own QEMU_SET_ENV is replaced by the launch's, as any other variable.
    setenv("QEMU_SET_ENV", "FROM_THE_TEST=1", 1);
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

} // namespace

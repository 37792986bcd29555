#include "Settings.h"

#include "Environment.h"

#include <gtest/gtest.h>

namespace test_support {

using sim_board::setting;

std::string program_dir()
{
    return setting("WORKBENCH_BIN_DIR", WORKBENCH_DEFAULT_BIN_DIR);
}

std::string program_path(const std::string& name)
{
    return program_dir() + "/" + name;
}

std::string native_program_path(const std::string& name)
{
    return std::string(WORKBENCH_DEFAULT_BIN_DIR) + "/" + name;
}

std::string build_tree_path(const std::string& relative)
{
    return std::string(WORKBENCH_BUILD_TREE) + "/" + relative;
}

std::string checkout_path(const std::string& relative)
{
    return std::string(WORKBENCH_CHECKOUT) + "/" + relative;
}

std::string board_library(const std::string& file, const std::string& bin_dir)
{
    return sim_board::gpio_standin_dir(bin_dir) + "/" + file;
}

std::string fortified_io_library()
{
    return board_library(sim_board::fortified_io_file);
}

std::string seam_path(const std::string& file_name)
{
    return setting("WORKBENCH_SEAM_DIR", WORKBENCH_DEFAULT_SEAM_DIR) + "/" + file_name;
}

std::string with_option(const char* name, const std::string& option)
{
    const std::string value = setting(name, "");
    return std::string(name) + "=" + (value.empty() ? "" : value + ":") + option;
}

std::string faketime_library()
{
    return setting("WORKBENCH_FAKETIME", WORKBENCH_DEFAULT_FAKETIME);
}

void need_tool(const std::string& missing)
{
    if (missing.empty()) {
        return;
    }
    if (WORKBENCH_TOOLS_REQUIRED) {
        FAIL() << missing << ", which this build requires";
    }
    GTEST_SKIP() << missing;
}

} // namespace test_support

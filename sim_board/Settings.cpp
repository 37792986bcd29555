#include "Settings.h"

#include <cstdlib>
#include <sstream>

namespace sim_board {
namespace {
std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}
} // namespace

std::string program_dir()
{
    return setting("WORKBENCH_BIN_DIR", WORKBENCH_DEFAULT_BIN_DIR);
}

std::string program_path(const std::string& name)
{
    return program_dir() + "/" + name;
}

std::vector<std::string> launcher_prefix()
{
    std::istringstream words(setting("WORKBENCH_LAUNCHER", ""));
    std::vector<std::string> prefix;
    for (std::string word; words >> word;) {
        prefix.push_back(word);
    }
    return prefix;
}

std::string preload_library()
{
    return setting("WORKBENCH_PRELOAD", WORKBENCH_DEFAULT_PRELOAD);
}

std::string preload_assignment()
{
    return preload_assignment(preload_library());
}

std::string preload_assignment(const std::string& library)
{
    const std::string variable = setting("WORKBENCH_PRELOAD_VAR", "LD_PRELOAD");
    if (variable == "LD_PRELOAD") {
        return "LD_PRELOAD=" + library;
    }
    return variable + "=LD_PRELOAD=" + library;
}

std::string seam_path(const std::string& file_name)
{
    return setting("WORKBENCH_SEAM_DIR", WORKBENCH_DEFAULT_SEAM_DIR) + "/" + file_name;
}

std::string faketime_library()
{
    return setting("WORKBENCH_FAKETIME", WORKBENCH_DEFAULT_FAKETIME);
}

} // namespace sim_board

#include "Environment.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace sim_board {

std::string setting(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string temporary_dir()
{
    return setting("TMPDIR", "/tmp");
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
    return program_assignment("LD_PRELOAD", library);
}

std::string program_assignment(const std::string& name, const std::string& value)
{
    const std::string variable = setting("WORKBENCH_PRELOAD_VAR", "LD_PRELOAD");
    if (variable == "LD_PRELOAD") {
        return name + "=" + value;
    }
    return variable + "=" + name + "=" + value;
}

std::string gpio_standin_dir(const std::string& bin_dir)
{
    return bin_dir + "/../lib/workbench/sim_board";
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::map<std::string, std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        entries[text.substr(0, text.find('='))] = text;
    }
    const std::string qemu_set_env = "QEMU_SET_ENV";
    bool joining = false;
    for (const std::string& text : extra) {
        const std::string name = text.substr(0, text.find('='));
        if (name == qemu_set_env && joining) {
            entries[name] += "," + text.substr(name.size() + 1);
            continue;
        }
        joining = joining || name == qemu_set_env;
        entries[name] = text;
    }
    std::vector<std::string> result;
    result.reserve(entries.size());
    for (auto& [name, text] : entries) {
        result.push_back(text);
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), result.begin(),
                   [](std::string& text) { return text.data(); });
    return result;
}

} // namespace sim_board

#include "Environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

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
    return preload_assignment(std::vector<std::string>{library});
}

std::string preload_assignment(const std::vector<std::string>& libraries)
{
    std::string list;
    for (const std::string& library : libraries) {
        list += (list.empty() ? "" : ":") + loader_path(library);
    }
    return program_assignment("LD_PRELOAD", list);
}

std::string loader_path(const std::string& library)
{
    if (library.find_first_of(" \t\n:,") == std::string::npos) {
        return library;
    }
    const std::string dir =
        setting("WORKBENCH_LOADER_DIR", "/tmp/workbench-loader-" + std::to_string(getuid()));
    if (dir.find_first_of(" \t\n:,") != std::string::npos) {
        throw std::runtime_error("the loader's folder " + dir +
                                 " holds a blank, a colon or a comma, at which the loader splits "
                                 "its list: set WORKBENCH_LOADER_DIR to a folder without them");
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + dir + ": " + std::strerror(errno));
    }
    // Another user could have made it first, in /tmp: it must be this user's folder, which
    // nobody else may write into.
    struct stat status {};
    if (lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw std::runtime_error(dir + " is not a folder of this user's alone: "
                                       "remove it, or set WORKBENCH_LOADER_DIR");
    }
    const std::size_t slash = library.rfind('/');
    std::string name = library.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.find_first_of(" \t\n:,") != std::string::npos) {
        name = "library.so";
    }
    std::ostringstream link;
    link << dir << '/' << std::hex << std::hash<std::string>{}(library) << '-' << name;
    // Made under a name of its own and renamed over the link: a program started meanwhile
    // finds the old link or the new one, never none.
    const std::string made = link.str() + "." + std::to_string(getpid());
    unlink(made.c_str());
    if (symlink(library.c_str(), made.c_str()) != 0 ||
        rename(made.c_str(), link.str().c_str()) != 0) {
        const int error = errno;
        unlink(made.c_str());
        throw std::runtime_error("cannot link " + library + " in " + dir + ": " +
                                 std::strerror(error));
    }
    return link.str();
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

std::vector<std::string> keeping_callers_paths(std::vector<std::string> environment)
{
    for (std::string& entry : environment) {
        for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH"}) {
            const char* callers = std::getenv(name);
            if (entry.starts_with(std::string(name) + "=") && callers != nullptr &&
                *callers != '\0') {
                entry += std::string(":") + callers;
            }
        }
    }
    return environment;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), result.begin(),
                   [](std::string& text) { return text.data(); });
    return result;
}

} // namespace sim_board

#include "Program_path.h"

#include "Environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace sim_board {

namespace {

// Why path is not a program that can be started, or nothing when it is one.
std::optional<std::string> not_a_program(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "a folder";
    }
    if (!S_ISREG(status.st_mode) || access(path.c_str(), X_OK) != 0) {
        return std::strerror(EACCES);
    }
    return std::nullopt;
}

} // namespace

std::string launcher_dir()
{
    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(len));
    return text.substr(0, text.rfind('/'));
}

std::string find_program(const std::string& word)
{
    if (word.empty()) {
        throw No_program{word, "an empty word"};
    }
    if (word.find('/') != std::string::npos || word == "." || word == "..") {
        if (std::optional<std::string> why = not_a_program(word)) {
            throw No_program{word, *why};
        }
        return word;
    }
    std::vector<std::string> folders = {launcher_dir()};
    std::string path = setting("PATH", "");
    if (std::getenv("PATH") == nullptr) {
        path.resize(confstr(_CS_PATH, nullptr, 0));
        confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    for (std::size_t from = 0;;) {
        const std::size_t colon = path.find(':', from);
        const std::string folder = path.substr(from, colon - from);
        folders.push_back(folder.empty() ? "." : folder);
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder;
        candidate += "/";
        candidate += word;
        if (!not_a_program(candidate)) {
            return candidate;
        }
    }
    throw No_program{word, "not beside sim_board_run (" + launcher_dir() + "), nor on PATH"};
}

} // namespace sim_board

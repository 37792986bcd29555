#include "Files.h"

#include "Environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::string temporary_file()
{
    std::string name = sim_board::temporary_dir() + "/sim_board_outXXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    }
    close(fd);
    return name;
}

Temporary_file::Temporary_file() : path_(temporary_file()) {}

Temporary_file::~Temporary_file()
{
    unlink(path_.c_str());
}

Temporary_folder::Temporary_folder()
{
    std::string name = sim_board::temporary_dir() + "/workbench_testXXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = name;
}

Temporary_folder::~Temporary_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string write_script(const std::string& path, const std::string& body)
{
    {
        std::ofstream script(path);
        script << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::size_t line_count(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string repeated(const std::string& text, std::size_t count)
{
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

std::string as_lines(const std::vector<std::string>& lines)
{
    std::string result;
    for (const std::string& line : lines) {
        result += line + "\n";
    }
    return result;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

Strangers strangers(const std::string& text, const std::vector<std::string>& own)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            found.push_back(text.substr(start) + " (cut)");
            break;
        }
        const std::string line = text.substr(start, end - start);
        if (std::find(own.begin(), own.end(), line) == own.end()) {
            found.push_back(line);
        }
        start = end + 1;
    }
    return {found, own};
}

void PrintTo(const Strangers& strangers, std::ostream* os)
{
    *os << "its own lines ";
    testing::internal::UniversalPrint(strangers.own, os);
    *os << ", and lines that are not: ";
    testing::internal::UniversalPrint(strangers.lines, os);
}

} // namespace test_support

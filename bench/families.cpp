#include "families.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace bench {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Scratch::Scratch()
{
    char dir[] = "/tmp/workbench_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    dir_ = dir;
}

Scratch::~Scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::path(const std::string& name) const
{
    return dir_ + "/" + name;
}

} // namespace bench

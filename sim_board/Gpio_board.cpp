#include "Gpio_board.h"

#include "Child.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace sim_board {

Gpio_board::Gpio_board() : path_(temporary_file()) {}

Gpio_board::~Gpio_board()
{
    unlink(path_.c_str());
}

std::vector<std::string> Gpio_board::environment() const
{
    std::vector<std::string> entries = {std::string(gpio_record_variable) + "=" + path_};
    if (fail_setup_) {
        entries.push_back(std::string(gpio_fail_setup_variable) + "=1");
    }
    return entries;
}

std::vector<Gpio_call> read_gpio_record(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    // The count first: every entry it counts is already written.
    std::uint64_t recorded = 0;
    if (pread(fd, &recorded, sizeof recorded, offsetof(Gpio_record, recorded)) != sizeof recorded) {
        recorded = 0;
    }
    std::vector<Gpio_call> result(std::min(recorded, gpio_record_capacity));
    const auto bytes = static_cast<ssize_t>(result.size() * sizeof(Gpio_call));
    if (pread(fd, result.data(), static_cast<std::size_t>(bytes), offsetof(Gpio_record, calls)) !=
        bytes) {
        result.clear();
    }
    close(fd);
    return result;
}

std::vector<Gpio_call> Gpio_board::calls() const
{
    return read_gpio_record(path_);
}

bool Gpio_board::wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (calls().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace sim_board

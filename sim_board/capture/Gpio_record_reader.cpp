#include "Gpio_record_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace sim_board {

std::vector<Gpio_call> read_gpio_record(const std::string& path, std::size_t first)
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
    recorded = std::min(recorded, gpio_record_capacity);
    std::vector<Gpio_call> result(recorded > first ? recorded - first : 0);
    const auto bytes = static_cast<ssize_t>(result.size() * sizeof(Gpio_call));
    const auto offset =
        static_cast<off_t>(offsetof(Gpio_record, calls) + first * sizeof(Gpio_call));
    if (pread(fd, result.data(), static_cast<std::size_t>(bytes), offset) != bytes) {
        result.clear();
    }
    close(fd);
    return result;
}

} // namespace sim_board

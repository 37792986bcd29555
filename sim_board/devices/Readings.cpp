#include "Readings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace sim_board {

namespace {

std::string message(const std::string& path, std::size_t line, const std::string& why)
{
    return path + (line == 0 ? "" : ":" + std::to_string(line)) + ": " + why;
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The reading a line holds, or why it holds none.
bool reading(const std::string& text, std::int64_t lowest, std::int64_t highest,
             std::int64_t& value, std::string& why)
{
    const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
    const std::string digits = hexadecimal ? text.substr(2) : text;
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hexadecimal ? 16 : 10);
    if (digits.empty() || error == std::errc::invalid_argument ||
        end != digits.data() + digits.size() || (hexadecimal && digits.starts_with('-'))) {
        why = "\"" + text + "\" is not a reading (decimal, or hexadecimal after 0x)";
        return false;
    }
    if (error == std::errc::result_out_of_range || value < lowest || value > highest) {
        why = text + " is out of range: the readings go from " + std::to_string(lowest) + " to " +
              std::to_string(highest);
        return false;
    }
    return true;
}

} // namespace

Bad_readings::Bad_readings(const std::string& path_, std::size_t line_, const std::string& why_)
    : std::runtime_error(message(path_, line_, why_)), path(path_), line(line_), why(why_)
{
}

Readings Readings::from_file(const std::string& path, std::int64_t lowest, std::int64_t highest)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"),
                                                         &std::fclose);
    if (file == nullptr) {
        throw Bad_readings(path, 0, std::strerror(errno));
    }
    std::vector<std::int64_t> read;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::size_t number = 0;
    for (ssize_t length = 0; (length = getline(&buffer, &size, file.get())) >= 0;) {
        ++number;
        const std::string text = trimmed(std::string(buffer, static_cast<std::size_t>(length)));
        if (text.empty() || text.starts_with('#')) {
            continue;
        }
        std::int64_t value = 0;
        std::string why;
        if (!reading(text, lowest, highest, value, why)) {
            std::free(buffer);
            throw Bad_readings(path, number, why);
        }
        read.push_back(value);
    }
    const int error = errno;
    const bool failed = std::ferror(file.get()) != 0;
    std::free(buffer);
    if (failed) {
        throw Bad_readings(path, 0, std::strerror(error));
    }
    if (read.empty()) {
        throw Bad_readings(path, 0, "no reading in it");
    }
    return Readings(std::move(read));
}

Readings::Readings(std::vector<std::int64_t> values) : values_(std::move(values)) {}

std::int64_t Readings::next()
{
    const std::int64_t value = values_[next_];
    next_ = (next_ + 1) % values_.size();
    return value;
}

} // namespace sim_board

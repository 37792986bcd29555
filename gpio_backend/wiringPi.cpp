// The GPIO backend: the three calls of wiringPi.h on the kernel's GPIO character device
// (/dev/gpiochipN, uAPI v2 of <linux/gpio.h>), for a Raspberry Pi without wiringPi.
// wiringPiSetup finds the 40-pin header's controller by its label, pinMode requests the
// pin's line as an output under the program's name, digitalWrite sets it with one ioctl.
#include "wiringPi.h"

#include "Header_pins.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The backend keeps to the C library (no C++ library, no exceptions), so that led_blink on
// it needs nothing more on the board than the other programs.
namespace {

using gpio_backend::header_line;

// The labels of the header's controller: Pi 1 to 3 and Zero, Pi 4 and 400, Pi 5.
constexpr std::array<const char*, 3> header_labels = {"pinctrl-bcm2835", "pinctrl-bcm2711",
                                                      "pinctrl-rp1"};
constexpr const char* looked_for = "40-pin header's GPIO controller (pinctrl-bcm2835, "
                                   "pinctrl-bcm2711 or pinctrl-rp1) not found";

// Text built piece by piece, printf-style, cut short rather than overrun.
struct Text {
    std::array<char, 1024> chars{};
    std::size_t used = 0;

    template <typename... Values> Text& add(const char* format, Values... values)
    {
        const int n = std::snprintf(chars.data() + used, chars.size() - used, format, values...);
        if (n > 0) {
            used = std::min(used + static_cast<std::size_t>(n), chars.size() - 1);
        }
        return *this;
    }

    const char* c_str() const { return chars.data(); }
};

Text chip_path; // of the controller, once wiringPiSetup has found it
int chip_fd = -1;
// The line request of each wiringPi pin made an output, -1 for none.
std::array<int, gpio_backend::bcm_of_wiring_pin.size()> line_fd = [] {
    std::array<int, gpio_backend::bcm_of_wiring_pin.size()> fds{};
    fds.fill(-1);
    return fds;
}();
bool write_failure_reported = false;

// One line on standard error, "CALL: text", written at once.
template <typename... Values> void report(const char* call, const char* format, Values... values)
{
    Text line;
    line.add("%s: ", call).add(format, values...);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A program that writes a million times a second would flood standard error with one
// message per write: only the first failed write is reported, and says so.
template <typename... Values> void report_write_failure(const char* format, Values... values)
{
    if (write_failure_reported) {
        return;
    }
    write_failure_reported = true;
    Text text;
    text.add(format, values...).add("%s", " (further failures are not reported)");
    report("digitalWrite", "%s", text.c_str());
}

// The N of each /dev/gpiochipN, in order; at most the first 64 found. 0 with errno set
// when /dev cannot be read or holds none.
std::size_t chip_numbers(std::array<unsigned, 64>& numbers)
{
    DIR* dev = opendir("/dev");
    if (dev == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    constexpr std::size_t prefix = sizeof "gpiochip" - 1;
    // One thread reads this stream; glibc deprecates readdir_r, readdir is the one to use.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(dev)) {
        const char* digits = entry->d_name + prefix;
        char* end = nullptr;
        if (count < numbers.size() && std::strncmp(entry->d_name, "gpiochip", prefix) == 0 &&
            *digits >= '0' && *digits <= '9') {
            const unsigned long n = std::strtoul(digits, &end, 10);
            if (*end == '\0' && n <= 0xFFFF) {
                numbers[count++] = static_cast<unsigned>(n);
            }
        }
    }
    closedir(dev);
    std::sort(numbers.begin(), numbers.begin() + static_cast<long>(count));
    if (count == 0) {
        errno = ENOENT;
    }
    return count;
}

bool is_header_label(const char* label)
{
    return std::any_of(header_labels.begin(), header_labels.end(),
                       [&](const char* wanted) { return std::strcmp(label, wanted) == 0; });
}

} // namespace

int wiringPiSetup(void)
{
    if (chip_fd >= 0) {
        return 0;
    }
    std::array<unsigned, 64> numbers{};
    const std::size_t count = chip_numbers(numbers);
    if (count == 0) {
        const int error_number = errno;
        report("wiringPiSetup", "%s: %s: %s", looked_for,
               error_number == ENOENT ? "/dev/gpiochip*" : "/dev", std::strerror(error_number));
        return -1;
    }
    // What each chip turned out to be, for the message when none is the header's.
    Text seen;
    for (std::size_t i = 0; i < count; ++i) {
        Text path;
        path.add("/dev/gpiochip%u", numbers[i]);
        seen.add("%s", i == 0 ? "" : "; ");
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            seen.add("%s: %s", path.c_str(), std::strerror(errno));
            continue;
        }
        gpiochip_info info{};
        if (ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
            seen.add("%s: %s", path.c_str(), std::strerror(errno));
            close(fd);
            continue;
        }
        // The kernel may fill the label's whole array, without a terminator.
        info.label[sizeof info.label - 1] = '\0';
        if (is_header_label(info.label)) {
            chip_fd = fd;
            chip_path = path;
            return 0;
        }
        if (info.label[0] == '\0') {
            seen.add("%s has no label", path.c_str());
        } else {
            seen.add("%s is %s", path.c_str(), info.label);
        }
        close(fd);
    }
    report("wiringPiSetup", "%s: %s", looked_for, seen.c_str());
    return -1;
}

void pinMode(int pin, int mode)
{
    const int line = header_line(pin);
    if (line < 0) {
        report("pinMode", "wiringPi pin %d is not on the 40-pin header", pin);
        return;
    }
    if (mode != OUTPUT) {
        report("pinMode", "wiringPi pin %d: mode %d is not supported, only %d (output)", pin, mode,
               OUTPUT);
        return;
    }
    if (chip_fd < 0) {
        report("pinMode", "wiringPi pin %d: no GPIO controller (wiringPiSetup has not succeeded)",
               pin);
        return;
    }
    int& fd = line_fd[static_cast<unsigned>(pin)];
    if (fd >= 0) {
        return;
    }
    // The line starts low; the consumer is the program's name, which gpioinfo shows.
    gpio_v2_line_request request{};
    request.offsets[0] = static_cast<__u32>(line);
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    std::strncpy(request.consumer, program_invocation_short_name, sizeof request.consumer - 1);
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        report("pinMode", "wiringPi pin %d (GPIO %d of %s) cannot be made an output: %s", pin, line,
               chip_path.c_str(), std::strerror(errno));
        return;
    }
    fd = request.fd;
}

void digitalWrite(int pin, int value)
{
    const int line = header_line(pin);
    const int fd = line < 0 ? -1 : line_fd[static_cast<unsigned>(pin)];
    if (fd >= 0) {
        gpio_v2_line_values values{.bits = value != 0 ? 1u : 0u, .mask = 1};
        if (ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) {
            report_write_failure("wiringPi pin %d (GPIO %d of %s): %s", pin, line,
                                 chip_path.c_str(), std::strerror(errno));
        }
    } else if (line < 0) {
        report_write_failure("wiringPi pin %d is not on the 40-pin header", pin);
    } else {
        report_write_failure("wiringPi pin %d is not an output, nothing is driven", pin);
    }
}

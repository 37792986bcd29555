// The least a pin write can cost through the GPIO character device: one
// GPIO_V2_LINE_SET_VALUES_IOCTL after another on GPIO 2 of the 40-pin header's controller,
// for WRITE_METER_SECONDS (2 by default), as the preload counts led_blink's writes. Prints
// "WRITES SECONDS", the writes done and how long they took; led_blink's rate on the GPIO
// backend is measured against it.
#include "Write_meter.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr unsigned led_line = 2; // BCM GPIO 2, wiringPi pin 8

bool is_header_controller(const char* label)
{
    constexpr std::array<const char*, 3> labels = {"pinctrl-bcm2835", "pinctrl-bcm2711",
                                                   "pinctrl-rp1"};
    return std::ranges::any_of(labels, [label](const char* wanted) {
        return std::strncmp(label, wanted, GPIO_MAX_NAME_SIZE) == 0;
    });
}

// A descriptor on the header's controller, or -1.
int open_header_controller()
{
    DIR* dev = opendir("/dev");
    if (dev == nullptr) {
        perror("/dev");
        return -1;
    }
    int found = -1;
    // One thread reads this stream; glibc deprecates readdir_r, readdir is the one to use.
    // cppcheck-suppress readdirCalled
    while (const dirent* entry = readdir(dev)) {
        if (std::strncmp(entry->d_name, "gpiochip", 8) != 0) {
            continue;
        }
        const std::string path = std::string("/dev/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        gpiochip_info info{};
        if (fd >= 0 && ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0 &&
            is_header_controller(info.label)) {
            found = fd;
            break;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    closedir(dev);
    if (found < 0) {
        std::fputs("gpio_toggle_loop: no GPIO controller of the 40-pin header\n", stderr);
    }
    return found;
}

} // namespace

int main()
{
    raspi::Write_meter meter;
    meter.window = raspi::window_from_environment();
    const int chip = open_header_controller();
    if (chip < 0) {
        return 1;
    }
    gpio_v2_line_request request{};
    request.offsets[0] = led_line;
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    std::strncpy(request.consumer, "gpio_toggle_loop", sizeof request.consumer - 1);
    if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) < 0) {
        perror("gpio_toggle_loop: GPIO_V2_GET_LINE_IOCTL");
        return 1;
    }
    gpio_v2_line_values values{.bits = 0, .mask = 1};
    do {
        values.bits ^= 1u;
        meter.before_write();
        if (ioctl(request.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) {
            perror("gpio_toggle_loop: GPIO_V2_LINE_SET_VALUES_IOCTL");
            return 1;
        }
    } while (!meter.after_write(stdout));
    return 0;
}

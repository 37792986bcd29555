// What the chips' files share of the GPIO character device's uAPI: the kernel's groups of
// v2 line flags (drivers/gpio/gpiolib-cdev.c) and the reading of a v2 line configuration.
#pragma once

#include <linux/gpio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim_board::gpio_uapi {

constexpr std::uint64_t direction_flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t drive_flags = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr std::uint64_t bias_flags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                                     GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                     GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr std::uint64_t edge_flags = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;

// The flags of line i of a request: its own attribute's, or the request's.
std::uint64_t flags_of(const gpio_v2_line_config& config, unsigned i);
// Line i's output value in a configuration (0 unless an attribute sets it).
int output_value_of(const gpio_v2_line_config& config, unsigned i);
// Line i's debounce period in microseconds in config, 0 for none.
std::uint32_t debounce_of(const gpio_v2_line_config& config, unsigned i);

// The v1 line information of a v2 one (gpio_v2_line_info_to_v1).
gpioline_info v1_info(const gpio_v2_line_info& info);

// A v1 line request in v2's form: offsets, count, flags, consumer.
gpio_v2_line_request as_v2(const gpiohandle_request& v1);

// from into a fixed field of size bytes, cut to fit and ended with zeros.
void copy_text(char* to, std::size_t size, const std::string& from);

} // namespace sim_board::gpio_uapi

// The calls that the wiringPi stand-in recorded, read back from its record file.
#pragma once

#include "Gpio_record.h"

#include <cstddef>
#include <string>
#include <vector>

namespace sim_board {

// The calls in a record file of the stand-in, in order (at most gpio_record_capacity),
// from the call numbered `first` (from 0) on; none when it cannot be read.
std::vector<Gpio_call> read_gpio_record(const std::string& path, std::size_t first = 0);

} // namespace sim_board

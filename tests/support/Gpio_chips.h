// The simulated board's GPIO chips (sim_board/devices/Gpio_chips.h) as the tests set them up:
// chips labelled as each test needs, and the line library of the programs under test
// (built beside them, for their architecture) preloaded with umockdev's.
#pragma once

#include "../../sim_board/devices/Gpio_chips.h"

#include <string>
#include <vector>

namespace test_support {

using sim_board::Gpio_chip;
using sim_board::Gpio_request;
using sim_board::Gpio_request_kind;

class Gpio_chips : public sim_board::Gpio_chips {
  public:
    using sim_board::Gpio_chips::Gpio_chips;

    // The testbed and the preload libraries for Launch::environment: before_preload (such
    // as a seam) first when given, then the line library and the fortified reads,
    // umockdev's last.
    std::vector<std::string> environment(const std::string& before_preload = "") const;
};

// The line library built with the programs of bin_dir (by default those under test).
std::string gpio_line_library(const std::string& bin_dir);
std::string gpio_line_library();

} // namespace test_support

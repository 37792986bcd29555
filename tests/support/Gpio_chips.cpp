#include "Gpio_chips.h"

#include "Environment.h"
#include "Settings.h"

namespace test_support {

std::string gpio_line_library(const std::string& bin_dir)
{
    return board_library(sim_board::gpio_lines_file, bin_dir);
}

std::string gpio_line_library()
{
    return gpio_line_library(program_dir());
}

std::vector<std::string> Gpio_chips::environment(const std::string& before_preload) const
{
    return sim_board::Gpio_chips::environment(gpio_line_library(), fortified_io_library(),
                                              before_preload);
}

} // namespace test_support

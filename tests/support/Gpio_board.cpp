#include "Gpio_board.h"

#include "Environment.h"
#include "Files.h"
#include "Settings.h"

namespace test_support {

std::vector<std::string> Gpio_board::environment() const
{
    // The stand-in's folder first, so that led_blink loads it in place of the GPIO backend.
    std::vector<std::string> entries = {
        sim_board::program_assignment("LD_LIBRARY_PATH",
                                      sim_board::gpio_standin_dir(program_dir())),
        std::string(sim_board::gpio_record_variable) + "=" + record_.path()};
    if (fail_setup_) {
        entries.push_back(std::string(sim_board::gpio_fail_setup_variable) + "=1");
    }
    return entries;
}

std::vector<sim_board::Gpio_call> Gpio_board::calls() const
{
    return sim_board::read_gpio_record(record_.path());
}

testing::AssertionResult Gpio_board::wait_for_calls(std::size_t count,
                                                    std::chrono::milliseconds timeout) const
{
    return eventually([&] { return calls().size() >= count; },
                      std::to_string(count) + " calls into the stand-in", timeout);
}

} // namespace test_support

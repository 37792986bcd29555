#include "Gpio_board.h"

#include "Environment.h"
#include "Files.h"
#include "Settings.h"

#include <thread>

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

} // namespace test_support

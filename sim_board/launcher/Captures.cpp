#include "Captures.h"

#include "Blink.h"
#include "Environment.h"
#include "Gpio_chips.h"
#include "Gpio_record.h"
#include "Header_pins.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim_board {

namespace {

constexpr int led_line = gpio_backend::header_line(led_pin);
static_assert(led_line >= 0, "led_blink's pin is on the 40-pin header");

Captured_pin blink_pin()
{
    const std::string line = std::to_string(led_line);
    return {led_pin, "gpio" + line,
            "led_blink's pin: wiringPi pin " + std::to_string(led_pin) + ", BCM GPIO " + line};
}

} // namespace

int blink_line()
{
    return led_line;
}

bool drives_the_pin(const std::string& program)
{
    return program.substr(program.rfind('/') + 1) == "led_blink";
}

Pin_record::Pin_record(const std::string& folder)
{
    const char* given = std::getenv(gpio_record_variable);
    if (given != nullptr && *given != '\0') {
        path_ = given;
        return;
    }
    std::string name = folder + "/gpio_recordXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw std::runtime_error(std::string("cannot make the stand-in's record file: ") +
                                 std::strerror(errno));
    }
    close(fd);
    path_ = name;
    owned_ = true;
}

Pin_record::~Pin_record()
{
    if (owned_) {
        unlink(path_.c_str());
    }
}

std::string Pin_record::assignment() const
{
    return program_assignment(gpio_record_variable, path_);
}

Captures::Captures(const Options& options, bool pin_captured, const Board_folder& folder)
{
    if (pin_captured && options.gpio == Gpio_library::backend) {
        // The line starts at its level on the board: its pull at reset, on the header's
        // controller (gpiochip0 of either board).
        Captured_pin blinking = blink_pin();
        const std::vector<Gpio_chip> chips =
            options.board == Board_model::pi5 ? raspberry_pi_5_chips() : raspberry_pi_4_chips();
        blinking.initial = reset_level(chips.front(), static_cast<unsigned>(blink_line()));
        line = std::make_unique<Line_capture>(options.capture, blinking, options.capture_limit);
    } else if (pin_captured) {
        record = std::make_unique<Pin_record>(folder.path());
        pin = std::make_unique<Pin_capture>(options.capture, record->path(), blink_pin(),
                                            options.capture_limit);
    } else if (!options.capture.empty()) {
        bus = std::make_unique<Spi_capture>(options.capture, options.capture_limit);
    }
}

void Captures::finish() const
{
    if (bus) {
        bus->finish();
    }
    if (pin) {
        pin->finish();
    }
    if (line) {
        line->finish();
    }
}

} // namespace sim_board

#include "Board_setup.h"

#include "Environment.h"
#include "Faults.h"
#include "Framing_converter.h"
#include "Program_path.h"
#include "Stock_mcp3564.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace sim_board {

namespace {

// One of the board's preload libraries (file, such as fortified_io_file): the one built
// with the program, in the program's libraries, for its architecture; for a program that
// is not the workbench's, the one built with this launcher.
std::string board_library(const std::string& program_libraries, const std::string& file)
{
    std::string beside = program_libraries + "/" + file;
    if (access(beside.c_str(), R_OK) == 0) {
        return beside;
    }
    return gpio_standin_dir(launcher_dir()) + "/" + file;
}

// path from the root: a relative one taken in the current folder (as it is when that
// folder cannot be told, a folder removed meanwhile).
std::string from_the_root(const std::string& path)
{
    if (path.starts_with('/')) {
        return path;
    }
    std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
    return folder == nullptr ? path : std::string(folder.get()) + "/" + path;
}

// The board's libraries for program (a path): lib/workbench/sim_board beside its folder when
// that folder exists (a workbench tree, maybe another architecture's, run under an
// emulator), else the launcher's own. From the root, since the program, and what it
// starts, may change folder before they load them.
std::string board_libraries(const std::string& program)
{
    std::string beside = gpio_standin_dir(from_the_root(program.substr(0, program.rfind('/'))));
    struct stat status {};
    if (stat(beside.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return beside;
    }
    return gpio_standin_dir(launcher_dir());
}

} // namespace

std::optional<Readings> readings_of(const Options& options)
{
    if (options.readings.empty()) {
        return std::nullopt;
    }
    if (options.converter == Converter::stock) {
        // An ADC code as ADCDATA holds it, in two's complement or as it is.
        return Readings::from_file(options.readings, INT32_MIN, UINT32_MAX);
    }
    return Readings::from_file(options.readings, 0, framing::full_scale);
}

Board_setup::Board_setup(const Options& options, std::optional<Readings> readings,
                         const std::string& program, const Board_folder& folder,
                         const Captures& captures)
{
    folder.inside([this, &options] {
        bus_ = std::make_unique<Spi_board>(
            Spi_board::Node::present, Spi_board::Record::none,
            options.board == Board_model::pi5 ? raspberry_pi_5_spi() : raspberry_pi_4_spi());
    });
    std::function<std::uint32_t()> next;
    if (readings) {
        next = [source = std::make_shared<Readings>(std::move(*readings))] {
            return static_cast<std::uint32_t>(source->next());
        };
    }
    if (options.converter == Converter::stock) {
        bus_->attach(next ? std::make_shared<Stock_mcp3564>(Stock_mcp3564::Codes{next})
                          : std::make_shared<Stock_mcp3564>());
    } else if (next) {
        bus_->set_default_answer(framing::converter(next));
    } else {
        bus_->set_default_answer(framing::converter());
    }
    if (captures.bus) {
        bus_->observe([bus = captures.bus.get()](const Request& request, const Bytes& received) {
            const Transfer& t = request.message.front();
            bus->transfer(request.at, t.speed_hz, request.sent, received,
                          {.held_before = t.cs_held_before,
                           .held_after = t.cs_held_after,
                           .gap_after_ns = t.gap_after_ns,
                           .chip_select = t.chip_select},
                          t.mode);
        });
    }
    chips_ = std::make_unique<Gpio_chips>(
        options.board == Board_model::pi5 ? raspberry_pi_5_chips() : raspberry_pi_4_chips(),
        Gpio_chips::Record::none, bus_->testbed());
    if (captures.line) {
        chips_->observe([line = captures.line.get()](std::size_t chip, unsigned offset, int level,
                                                     std::chrono::steady_clock::time_point at) {
            if (chip == 0 && offset == static_cast<unsigned>(blink_line())) {
                line->level(at, level);
            }
        });
    }
    schedule(options.faults, *bus_, *chips_);

    const std::string libraries = board_libraries(program);
    environment_ = chips_->environment(board_library(libraries, gpio_lines_file),
                                       board_library(libraries, fortified_io_file));
    if (options.gpio == Gpio_library::standin) {
        // led_blink loads the wiringPi stand-in built beside it (for its architecture), not
        // the GPIO backend.
        environment_.push_back(program_assignment("LD_LIBRARY_PATH", libraries));
    }
    if (captures.record) {
        environment_.push_back(captures.record->assignment());
    }
    environment_ = keeping_callers_paths(environment_);
}

void say_board(const Options& options, const std::optional<Readings>& readings)
{
    std::fprintf(stderr,
                 "sim_board_run: simulated %s, no hardware (Ctrl-C stops): its GPIO "
                 "controllers (/dev/gpiochip*, as gpiodetect lists them) and its SPI device "
                 "/dev/spidev0.0\n",
                 board_name(options.board));
    if (options.converter == Converter::stock) {
        std::fprintf(stderr, "sim_board_run: /dev/spidev0.0 is a simulated stock MCP3564 "
                             "converter, as its data sheet describes it (0x41 reads ADCDATA)\n");
    } else {
        std::fprintf(stderr,
                     "sim_board_run: /dev/spidev0.0 is a simulated MCP3564 converter that "
                     "answers the workbench's framing (0xB5 00 00 00 reads the value); a client "
                     "written from the data sheet wants --converter stock\n");
    }
    if (readings) {
        std::fprintf(stderr,
                     "sim_board_run: the converter's readings: %zu from %s, in order, then "
                     "again from the first\n",
                     readings->values().size(), options.readings.c_str());
    }
    if (options.gpio == Gpio_library::backend) {
        std::fprintf(stderr, "sim_board_run: led_blink drives the GPIO controller through the "
                             "GPIO backend (--gpio backend)\n");
    }
}

} // namespace sim_board

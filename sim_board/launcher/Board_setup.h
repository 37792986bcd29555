// The board a program runs on under sim_board_run, made from the launcher's options: the
// GPIO chips and the SPI controller of a Raspberry Pi 4 or 5 (--board), the chips always,
// led_blink driving the header's controller through the GPIO backend (--gpio backend) or
// the wiringPi stand-in (the default); /dev/spidev0.0 with the
// converter of the workbench's framing (Framing_converter.h) or the data sheet's part
// (--converter stock, Stock_mcp3564.h), its readings from a file (--readings); requests
// failed on schedule (--fail, Faults.h); what --capture asks for shown to the captures.
#pragma once

#include "Board_folder.h"
#include "Captures.h"
#include "Gpio_chips.h"
#include "Options.h"
#include "Readings.h"
#include "Spi_board.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim_board {

// The converter's readings that the options name, from their file, or none: loaded
// before anything else is made. Throws Bad_readings.
std::optional<Readings> readings_of(const Options& options);

class Board_setup {
  public:
    // The board in folder for program (a path), found by the launcher; no record of the
    // requests is kept, since the launcher may run for days.
    Board_setup(const Options& options, std::optional<Readings> readings,
                const std::string& program, const Board_folder& folder, const Captures& captures);

    // What the program is handed: the testbed, the board's libraries for its architecture,
    // and the caller's own paths after them.
    const std::vector<std::string>& environment() const { return environment_; }

  private:
    std::unique_ptr<Spi_board> bus_;
    std::unique_ptr<Gpio_chips> chips_;
    std::vector<std::string> environment_;
};

// Says once on standard error what the board holds.
void say_board(const Options& options, const std::optional<Readings>& readings);

} // namespace sim_board

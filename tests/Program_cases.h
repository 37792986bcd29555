// The five programs as the tests of their output and their stops see them: the board each
// needs, its lines and its message for output that cannot be written; and the SPI
// programs' loops.
#pragma once

#include "Cases.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Spi_board.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace program_cases {

using test_support::Board;

struct Program : test_support::Named_case { // named for the program
    Board board;
    const char* message;
    std::vector<std::string> lines; // every line it may print, without the newline
    bool prints_on;                 // it keeps printing while it runs
};

inline const Program programs[] = {
    {"adc_reader", Board::spi, test_support::spi_output_failure, {test_support::reading(0)}, true},
    {"spi_sender", Board::spi, test_support::spi_output_failure, {test_support::echo_line}, true},
    {"led_blink",
     Board::gpio,
     test_support::line_output_failure,
     {test_support::blink_start_line, test_support::blink_set_up_line},
     false},
    {"thread_ticker",
     Board::none,
     test_support::line_output_failure,
     {test_support::hello_world, test_support::half_sec},
     true},
    {"poll_ticker",
     Board::none,
     test_support::line_output_failure,
     {test_support::hello_world, test_support::half_sec},
     true},
};

// The program of that name in programs.
inline const Program& program(std::string_view name)
{
    for (const Program& row : programs) {
        if (name == row.name) {
            return row;
        }
    }
    throw std::invalid_argument("no program " + std::string(name));
}

// What an SPI program puts on the bus: the frames of its set-up, once each, then the same
// frame in every cycle of its loop, one transfer a frame. The simulated board's tests and
// captures and the emulated Raspberry Pis' bus all expect these.
struct Spi_program : test_support::Named_case { // named for the program
    std::uint32_t clock_hz;
    std::vector<sim_board::Bytes> setup_frames;
    sim_board::Bytes loop_bytes;
    std::string line; // what one cycle prints, the device answering zeros
    // How many transfers come before the loop's.
    std::size_t setup_transfers() const { return setup_frames.size(); }
    // The bytes of the program's frame number i, from 0.
    const sim_board::Bytes& frame(std::size_t i) const
    {
        return i < setup_frames.size() ? setup_frames[i] : loop_bytes;
    }
};

inline const Spi_program spi_programs[] = {
    // The converter's configuration write (0x80 into register 0x01), then readings.
    {"adc_reader",
     10'000'000,
     {{0x02, 0x80}},
     {0xB5, 0x00, 0x00, 0x00},
     test_support::reading_line(0)},
    {"spi_sender", 500'000, {}, {0x11, 0x05, 0xFF}, std::string(test_support::echo_line) + "\n"},
};

// The program of that name in spi_programs.
inline const Spi_program& spi_program(std::string_view name)
{
    for (const Spi_program& program : spi_programs) {
        if (name == program.name) {
            return program;
        }
    }
    throw std::invalid_argument("no SPI program " + std::string(name));
}

} // namespace program_cases

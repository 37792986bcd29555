// The five programs as the tests of their output and their stops see them: the board each
// needs, its lines and its message for output that cannot be written; and the SPI
// programs' loops.
#pragma once

#include "Cases.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Spi_board.h"

#include <cstdint>
#include <string>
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

// The bytes an SPI program sends in every transfer of its loop, and after how many other
// transfers its loop starts.
struct Spi_program : test_support::Named_case { // named for the program
    std::uint32_t clock_hz;
    std::size_t setup_transfers;
    sim_board::Bytes loop_bytes;
    std::string line; // what one cycle prints, the device answering zeros
};

inline const Spi_program spi_programs[] = {
    {"adc_reader", 10'000'000, 1, {0xB5, 0x00, 0x00, 0x00}, test_support::reading_line(0)},
    {"spi_sender", 500'000, 0, {0x11, 0x05, 0xFF}, std::string(test_support::echo_line) + "\n"},
};

} // namespace program_cases

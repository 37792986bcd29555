// The five programs as the tests of their output and their stops see them: the board each
// needs, its lines and its message for output that cannot be written; and the SPI
// programs' loops.
#pragma once

#include "Cases.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Spi_board.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using test_support::Board;

struct Program : test_support::Named_case { // named for the program
    Board board;
    const char* message;
    std::vector<std::string> lines; // every line it may print, without the newline
    bool prints_on;                 // it keeps printing while it runs
};

inline const Program programs[] = {
    {"adc_reader",
     Board::spi,
     test_support::texts::spi_output_failed,
     {test_support::reading(0)},
     true},
    {"spi_sender",
     Board::spi,
     test_support::texts::spi_output_failed,
     {test_support::echo_line},
     true},
    {"led_blink",
     Board::gpio,
     test_support::texts::line_output_failed,
     {test_support::texts::blink_start, test_support::texts::blink_set_up},
     false},
    {"thread_ticker",
     Board::none,
     test_support::texts::line_output_failed,
     {test_support::texts::hello_world, test_support::texts::half_sec},
     true},
    {"poll_ticker",
     Board::none,
     test_support::texts::line_output_failed,
     {test_support::texts::hello_world, test_support::texts::half_sec},
     true},
};

// What each SPI program prints in one cycle, its newline included, for the device's answer
// to its loop's frame: adc_reader the three bytes after the first as one big-endian value
// (the first arrives while the command goes out), spi_sender its echo whatever came back.
inline std::string adc_reader_printed(const sim_board::Bytes& answer)
{
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < 4; ++i) {
        value = value << 8 | (i < answer.size() ? answer[i] : 0u);
    }
    return test_support::reading_line(value);
}

inline std::string spi_sender_printed(const sim_board::Bytes& /*answer*/)
{
    return std::string(test_support::echo_line) + "\n";
}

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
    std::string (*printed)(const sim_board::Bytes& answer); // the same for any answer
    std::chrono::milliseconds pause; // after each cycle; none: the cycles come back to back
    // How many transfers come before the loop's.
    std::size_t setup_transfers() const { return setup_frames.size(); }
    // Where a test's expected value of one of these facts lives, for its failure to say:
    // "adc_reader's clock_hz in the programs' table (tests/support/Program_cases.h)".
    std::string in_table(const char* fact) const
    {
        return std::string(name) + "'s " + fact +
               " in the programs' table (tests/support/Program_cases.h)";
    }
    // One bit's period on the bus, in nanoseconds: the clock's.
    std::uint64_t bit_period_ns() const { return 1'000'000'000ULL / clock_hz; }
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
     adc_reader_printed({}),
     adc_reader_printed,
     std::chrono::milliseconds(0)},
    {"spi_sender",
     500'000,
     {},
     {0x11, 0x05, 0xFF},
     spi_sender_printed({}),
     spi_sender_printed,
     std::chrono::milliseconds(100)},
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

} // namespace test_support

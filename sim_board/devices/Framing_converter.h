// The converter that answers the workbench's own framing, the simulated board's default
// (sim_board_run --converter framing): a frame is a command byte, the register number
// shifted left once with the access in its low bits, then the register's bytes. A read of
// the data register (0x5A << 1 | 0x01: 0xB5, then three bytes) is answered with a status
// byte of zero and a reading of 24 bits, most significant first; every other frame (the
// configuration write among them) with zeros. The framing is the workbench's, not the
// data sheet's: a stock part ignores it (Stock_mcp3564.h).
#pragma once

#include "Spi_board.h"

#include <cstdint>
#include <functional>

namespace sim_board::framing {

inline constexpr std::uint8_t read_access = 0x01;
inline constexpr std::uint8_t write_access = 0x02;

constexpr std::uint8_t command_byte(std::uint8_t reg, std::uint8_t access)
{
    return static_cast<std::uint8_t>(reg << 1 | access);
}

inline constexpr std::uint8_t data_register = 0x5A;
// The data register's bytes after the command byte, and its largest reading.
inline constexpr std::size_t data_bytes = 3;
inline constexpr std::uint32_t full_scale = 0xFF'FFFF;
// The frame that reads it: 0xB5 00 00 00.
inline constexpr std::uint8_t data_read = command_byte(data_register, read_access);

// A reading of the converter's input, 0 to full_scale, taken once per read of the data
// register.
using Source = std::function<std::uint32_t()>;

// Mid-scale plus a sine of a quarter of full scale, one period every 8 s, at the time of
// the call.
std::uint32_t slow_sine();

// The converter's answer to each frame, its readings taken from source.
Answer converter(Source source = slow_sine);

} // namespace sim_board::framing

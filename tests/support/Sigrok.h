// sigrok-cli, the logic-analyser suite's command-line decoder, run on a capture file: what
// the field's own tools read out of a dump, to judge it against what the board saw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Why sigrok-cli cannot be run here, for a test to skip with; empty when it can.
std::string missing();

// One annotation of a decoder, its span in nanoseconds of the capture (timescale 1 ns:
// sigrok reads it at 1 GHz, one sample per nanosecond).
struct Annotation {
    std::string row; // the decoder's row, such as "MOSI transfer"
    std::uint64_t start_ns = 0;
    std::uint64_t end_ns = 0;
    std::string text;
};

// Runs one decoder with its channel and option settings ("spi:clk=sclk:...") over the
// VCD file and hands back the chosen annotation classes ("mosi-data:miso-data"), in the
// order sigrok prints them. input_options go to the VCD reader ("compress=10000").
// Throws std::runtime_error with sigrok's own message when it fails.
std::vector<Annotation> decode(const std::string& vcd_path, const std::string& input_options,
                               const std::string& decoder, const std::string& annotations);

// The SPI decoder on the lines cs, sclk, mosi and miso, in mode 0, MSB first, 8 bits.
inline constexpr const char* spi_decoder = "spi:clk=sclk:mosi=mosi:miso=miso:cs=cs";

// One chip-select frame as the SPI decoder reads it, both directions.
struct Spi_transfer {
    std::vector<std::uint8_t> mosi;
    std::vector<std::uint8_t> miso;
};

// Every frame of an SPI capture. Idle stretches between frames are shortened for speed,
// which changes no byte and no clock period.
std::vector<Spi_transfer> spi_transfers(const std::string& vcd_path);

// The span of every bit the SPI decoder reads on MOSI: one clock period each, from one
// rising edge to the next (or to the end of the frame).
std::vector<std::uint64_t> spi_bit_periods(const std::string& vcd_path);

// The times of one line's rising or falling edges ("rising", "falling"), by sigrok's
// timing decoder, at the capture's own times.
std::vector<std::uint64_t> edges(const std::string& vcd_path, const std::string& line,
                                 const std::string& edge);

} // namespace test_support

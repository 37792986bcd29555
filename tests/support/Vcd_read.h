// A capture read back, line by line, for tests to judge what a dump says without a viewer.
// It reads the one-bit dumps that the simulated board writes (one scope, $dumpvars at 0).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct Change {
    std::uint64_t at_ns;
    int level;

    bool operator==(const Change&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Change& change)
{
    return os << change.level << " at " << change.at_ns;
}

struct Dump {
    std::string timescale;                            // as written, such as "1 ns"
    std::string comment;                              // the header's comment, if any
    std::map<std::string, std::vector<Change>> lines; // each line's levels, the first at 0
    std::uint64_t end_ns = 0;                         // the last time stamp
    bool in_order = true;                             // no time stamp went back or repeated
};

// Reads the dump in text; a line missing from it has no entry.
Dump parse(const std::string& text);

// The level of one line at a time (after the changes at that very time).
int level_at(const std::vector<Change>& changes, std::uint64_t at_ns);

// One SPI frame as the four lines show it in mode 0: chip select low from start_ns to
// end_ns, the bytes sampled at the rising clock edges, and the spacing of those edges.
struct Spi_frame {
    std::uint64_t start_ns;
    std::uint64_t end_ns;
    std::vector<std::uint8_t> mosi;
    std::vector<std::uint8_t> miso;
    std::vector<std::uint64_t> rising_ns; // the clock's rising edges within the frame
};

// The frames of a dump with the lines cs, sclk, mosi and miso.
std::vector<Spi_frame> spi_frames(const Dump& dump);

} // namespace test_support

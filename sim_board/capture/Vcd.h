// Value Change Dumps of the simulated board's lines, the format that logic-analyser tools
// open (PulseView, sigrok-cli, GTKWave): level changes or SPI frames in, VCD text out.
// Times are nanoseconds from the start of the capture (timescale 1 ns). Nothing is kept
// beyond the lines' present levels, so a capture of any length costs the same memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sim_board {

// One-bit lines in one scope: the header, then every change in time order.
class Vcd_writer {
  public:
    struct Line {
        std::string name;
        int initial = 0; // 0 or 1
    };

    // Writes the header and the lines' levels at time 0; the comment, when not empty, goes
    // into the header as it is.
    Vcd_writer(std::ostream& out, const std::string& scope, const std::vector<Line>& lines,
               const std::string& comment = "");

    // Line `line` goes to `level` (0 or 1, anything else counts as 1) at `at_ns`. A time
    // before the last one written is taken as that last time: a dump never goes back.
    // A level that does not change writes nothing.
    void set(std::uint64_t at_ns, std::size_t line, int level);

    // Ends the dump with a last time stamp, so that viewers show the last levels up to
    // it (none when it is not past the last one), and flushes the stream.
    void finish(std::uint64_t at_ns);

    std::uint64_t last_time() const { return time_; }

  private:
    std::ostream& out_;
    std::vector<int> levels_;
    std::uint64_t time_ = 0;
};

// How a transfer of a message meets chip select, as the kernel drives it: active from the
// first transfer on, inactive after the last (or, with cs_change, between two transfers
// for a while, and not at all after the last one).
struct Spi_chip_select {
    bool held_before = false;       // still active from the transfer before: no falling edge
    bool held_after = false;        // stays active after it: no rising edge
    std::uint64_t gap_after_ns = 0; // the bus idle after it (delays, chip select held inactive)
    unsigned chip_select = 0;       // the device's: 0 on line cs (CE0), 1 on line cs1 (CE1)
};

// One SPI transfer as the record describes it: in its mode (mode 0, clock idle low and data
// sampled on the rising edge, unless mode says otherwise), 8 bits per word, most
// significant bit first, chip select active for the whole transfer unless cs says otherwise.
struct Spi_frame {
    std::uint64_t at_ns = 0;        // when chip select goes low
    std::uint32_t speed_hz = 0;     // the clock, above 0
    std::vector<std::uint8_t> mosi; // bytes clocked out
    std::vector<std::uint8_t> miso; // bytes clocked in; missing ones are 0x00
    Spi_chip_select cs{};
    // The device's mode bits (linux/spi/spi.h): SPI_CPOL idles the clock high, SPI_CPHA
    // samples on the trailing edge, SPI_CS_HIGH makes chip select active high; 0 is mode 0.
    std::uint32_t mode = 0;
};

// The lines of SPI bus 0: cs (chip select 0, CE0, active low), sclk, mosi, miso, and cs1
// (chip select 1, CE1), each frame on its device's chip select.
//
// A frame of n bytes at half period h starting at t: cs low and the first bits on mosi
// and miso at t; the clock rises at t + (2k+1)h and falls at t + (2k+2)h for bit k, the
// next bits put on the lines at each falling edge; cs high, and both data lines low, at
// t + (16n+1)h. In another mode the clock's edges are the other way up (CPOL), each bit
// goes out on the leading edge of its own clock instead (CPHA), and chip select is active
// high (CS_HIGH). A frame whose clock or chip select idles at another level than the last
// one's starts half a period later, the lines taking their new idle levels at t. The bus carries
// one frame at a time: a frame asked for before the last one has ended plus half its period (and
// its gap) starts then instead. A frame that follows one with chip select held starts then,
// whenever it was asked for, and draws no chip-select edge; one that holds it leaves cs low at its
// end.
class Spi_vcd {
  public:
    explicit Spi_vcd(std::ostream& out, const std::string& comment = "");

    // Draws the frame; returns the time its chip select went low. A clock of 0 Hz is
    // refused (std::invalid_argument): a frame needs a speed to be drawn at.
    std::uint64_t frame(const Spi_frame& frame);

    // Ends the dump at at_ns, or at the end of the last frame when that is later.
    void finish(std::uint64_t at_ns);

  private:
    Vcd_writer vcd_;
    std::uint64_t idle_from_ = 0; // the bus is free for a new frame from here on
    int clock_level_ = 0;         // sclk's idle level, by the last frame's mode
    int cs_idle_ = 1;             // cs's idle level, by the last frame's mode
};

} // namespace sim_board

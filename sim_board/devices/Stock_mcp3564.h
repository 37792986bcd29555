// A stock MCP3564 on the simulated bus, as its data sheet describes it, for users who wire
// the part itself (sim_board_run --converter stock): device address 0b01, its sixteen
// registers with their sizes and reset values, and its SPI commands. The first byte of
// every frame is its command byte: bits 7:6 the device address, 5:2 the register (or the
// fast command), 1:0 the type (00 fast command, 01 static read, 10 incremental write,
// 11 incremental read). While it comes in, the part clocks out its status byte.
//
// A command for another address is ignored: nothing drives MISO, which reads as zeros
// (the Pi's MISO pin is pulled low). So the workbench's own framing (0x02, then 0xB5 ...)
// reads nothing but zeros from it; ADCDATA is read with 0x41 and CONFIG0 written with 0x46.
// Fast commands are carried out only while IRQ's EN_FASTCMD (bit 1) is set, as it is at
// reset; otherwise the command byte clocks out the status and nothing else happens.
#pragma once

#include "Spi_board.h"

#include <array>
#include <cstdint>
#include <functional>

namespace sim_board {

class Stock_mcp3564 : public Spi_device {
  public:
    // The analogue input, as a fraction of the reference (-1 to 1), when a conversion is
    // made; by default a slow sine of a quarter of the reference, one period every 8 s.
    using Input = std::function<double()>;
    explicit Stock_mcp3564(Input input = {});
    // The ADC codes, one for each conversion, as ADCDATA reads them in the data format
    // of the moment (CONFIG3's DATA_FORMAT): in the 24-bit format the code's low 24 bits
    // (two's complement), in the 32-bit formats all its 32 bits, as they are.
    // Stock_mcp3564(Stock_mcp3564::Codes{next}).
    struct Codes {
        std::function<std::uint32_t()> next;
    };
    explicit Stock_mcp3564(Codes codes);

    void select() override;
    Bytes exchange(const Bytes& sent) override;
    void release() override;

    // Register address, size in bytes and reset value, per the data sheet's register map.
    struct Register {
        std::uint8_t address;
        std::uint8_t size;
        std::uint32_t reset;
        bool writable;
    };
    static const std::array<Register, 16>& register_map();

    static constexpr std::uint8_t device_address = 0b01;

    // A register's value now (ADCDATA: the last conversion, as 24 bits).
    std::uint32_t value(std::uint8_t address) const { return registers_.at(address); }

  private:
    std::uint8_t status() const;
    std::uint8_t command(std::uint8_t byte); // the frame's first byte; the status out
    std::uint8_t next(std::uint8_t byte);    // a byte after it
    void fast_command(std::uint8_t code);
    void reset();
    std::size_t size_of(std::uint8_t address) const; // ADCDATA's depends on DATA_FORMAT
    std::uint32_t read_value(std::uint8_t address);  // ADCDATA: converts first, if it may
    void convert();
    void convert_input();    // the code of the analogue input
    bool converting() const; // CONFIG0's ADC_MODE is conversion

    enum class Phase { command, ignored, reading, writing, done };
    Input input_;
    std::function<std::uint32_t()> codes_; // when given, instead of the input
    std::uint32_t coded_ = 0;              // the last conversion's code, from codes_
    std::array<std::uint32_t, 16> registers_{};
    bool data_ready_ = false; // a conversion not read yet
    bool power_on_ = true;    // POR_STATUS: no status byte has said it yet
    Phase phase_ = Phase::command;
    bool incremental_ = false;
    std::uint8_t address_ = 0; // the register being read or written
    std::uint32_t shift_ = 0;  // its bytes, most significant first
    std::size_t left_ = 0;     // bytes of it still to go
};

} // namespace sim_board

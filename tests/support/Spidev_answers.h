// The answers of spidev0.0 to every question that machines/spi_box/spidev_questions asks,
// one row per line it prints, in its order: the simulated board's answer, and where Linux's
// spidev on the SPI box answers otherwise, the box's answer and why they differ. Everything
// else the two answer alike, the kernel's errors included. Header-only, for the simulated
// board's test (spidev_answers_test) and the box's (spi_box_test), which runs the same
// client on the simulated board beside the box's results.
#pragma once

#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Settings.h"
#include "Spi_board.h"

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Why the simulated board (the Raspberry Pi's controller, spi-bcm2835) and the SPI box (a
// Cadence controller under the same spidev driver) answer a question differently.
inline constexpr const char* device_tree =
    "the device's own maximum speed is its device tree's spi-max-frequency: 125 MHz for "
    "Raspberry Pi OS's spidev0.0, 10 MHz for the box's";
inline constexpr const char* controller_modes =
    "the Pi's controller takes SPI_3WIRE and SPI_NO_CS; the Cadence controller takes neither "
    "(both refuse LSB-first, loopback and words other than 8 bits)";
inline constexpr const char* three_wire_refused =
    "on the Pi the device is in 3-wire mode, which takes no full-duplex transfer; on the box "
    "the mode was refused, so the transfer runs full duplex";
inline constexpr const char* gpio_chip_select =
    "the Pi's chip select is a GPIO (cs-gpios): spidev sets CS_HIGH itself and hides it when "
    "the mode is read back; the Cadence controller drives its own chip select";

struct Answer : test_support::Named_case {
    const char* question;
    const char* simulated;        // the simulated board's answer
    const char* kernel = nullptr; // the box's, where it differs
    const char* why = nullptr;
};

// clang-format off
inline const std::vector<Answer>& table()
{
    static const std::vector<Answer> rows = {
        {"Open", "open", "0"},
        {"RdMode", "rd_mode", "0x0"},
        {"RdMode32", "rd_mode32", "0x0"},
        {"RdLsbFirst", "rd_lsb_first", "0x0"},
        {"RdBitsPerWord", "rd_bits_per_word", "0x8"},
        {"RdMaxSpeedHz", "rd_max_speed_hz", "0x7735940", "0x989680", device_tree},
        {"WrMode3", "wr_mode 3", "0"},
        {"WrMode3ThenReadBack", "  mode then", "0x3"},
        {"WrMode32CsHigh", "wr_mode32 cs_high", "0"},
        {"WrMode32CsHighThenReadBack", "  mode32 then", "0x0", "0x4", gpio_chip_select},
        {"WrMode32TxDualRxQuad", "wr_mode32 tx_dual rx_quad", "0"},
        {"WrMode32TxDualRxQuadThenReadBack", "  mode32 then", "0x0"},
        {"WrMode323wire", "wr_mode32 3wire", "0", "EINVAL", controller_modes},
        {"WrMode323wireThenReadBack", "  mode32 then", "0x10", "0x0", controller_modes},
        {"WrMode32NoCs", "wr_mode32 no_cs", "0", "EINVAL", controller_modes},
        {"WrMode32NoCsThenReadBack", "  mode32 then", "0x40", "0x0", controller_modes},
        {"WrMode32Loop", "wr_mode32 loop", "EINVAL"},
        {"WrMode32LoopThenReadBack", "  mode32 then", "0x0"},
        {"WrMode32Ready", "wr_mode32 ready", "EINVAL"},
        {"WrMode32ReadyThenReadBack", "  mode32 then", "0x0"},
        {"WrMode32CsWord", "wr_mode32 cs_word", "EINVAL"},
        {"WrMode32CsWordThenReadBack", "  mode32 then", "0x0"},
        {"WrMode32Bit17", "wr_mode32 bit 17", "EINVAL"},
        {"WrMode32Bit17ThenReadBack", "  mode32 then", "0x0"},
        {"WrMode32TxDualTxQuad", "wr_mode32 tx_dual tx_quad", "EINVAL"},
        {"WrMode32TxDualTxQuadThenReadBack", "  mode32 then", "0x0"},
        {"WrLsbFirst1", "wr_lsb_first 1", "EINVAL"},
        {"WrLsbFirst1ThenReadBack", "  lsb_first then", "0x0"},
        {"WrLsbFirst0", "wr_lsb_first 0", "0"},
        {"WrBitsPerWord16", "wr_bits_per_word 16", "EINVAL"},
        {"WrBitsPerWord16ThenReadBack", "  bits_per_word then", "0x8"},
        {"WrBitsPerWord9", "wr_bits_per_word 9", "EINVAL"},
        {"WrBitsPerWord9ThenReadBack", "  bits_per_word then", "0x8"},
        {"WrBitsPerWord33", "wr_bits_per_word 33", "EINVAL"},
        {"WrBitsPerWord33ThenReadBack", "  bits_per_word then", "0x8"},
        {"WrBitsPerWord0", "wr_bits_per_word 0", "0"},
        {"WrBitsPerWord0ThenReadBack", "  bits_per_word then", "0x8"},
        {"WrBitsPerWord8", "wr_bits_per_word 8", "0"},
        {"WrBitsPerWord8ThenReadBack", "  bits_per_word then", "0x8"},
        {"WrMaxSpeedHz0", "wr_max_speed_hz 0", "EINVAL"},
        {"WrMaxSpeedHz0ThenReadBack", "  max_speed_hz then", "0x7735940", "0x989680", device_tree},
        {"WrMaxSpeedHz1000000", "wr_max_speed_hz 1000000", "0"},
        {"WrMaxSpeedHz1000000ThenReadBack", "  max_speed_hz then", "0xf4240"},
        {"WrMaxSpeedHz1000000000", "wr_max_speed_hz 1000000000", "0"},
        {"WrMaxSpeedHz1000000000ThenReadBack", "  max_speed_hz then", "0x3b9aca00"},
        {"Message0", "message(0)", "0"},
        {"Message14Bytes", "message(1) 4 bytes", "4"},
        {"Message3SpeedsCsChangeDelays", "message(3) speeds cs_change delays", "6"},
        {"Message1TxOnly", "message(1) tx only", "5"},
        {"Message1RxOnly", "message(1) rx only", "6"},
        {"Message1NoBuffers", "message(1) no buffers", "7"},
        {"Message1Len0", "message(1) len 0", "0"},
        {"Message1BitsPerWord16", "message(1) bits_per_word 16", "EINVAL"},
        {"Message1BitsPerWord9", "message(1) bits_per_word 9", "EINVAL"},
        {"Message1BitsPerWord33", "message(1) bits_per_word 33", "EINVAL"},
        {"Message1TxNbits2", "message(1) tx_nbits 2", "EINVAL"},
        {"Message1RxNbits2", "message(1) rx_nbits 2", "EINVAL"},
        {"Message1TxNbits3", "message(1) tx_nbits 3", "EINVAL"},
        {"Message1RxNbits3", "message(1) rx_nbits 3", "EINVAL"},
        {"Message1TxNbits4", "message(1) tx_nbits 4", "EINVAL"},
        {"Message1RxNbits4", "message(1) rx_nbits 4", "EINVAL"},
        {"Message14096Bytes", "message(1) 4096 bytes", "4096"},
        {"Message14097Bytes", "message(1) 4097 bytes", "EMSGSIZE"},
        {"Message14097BytesNoBuffers", "message(1) 4097 bytes no buffers", "4097"},
        {"Message220482048Bytes", "message(2) 2048 + 2048 bytes", "4096"},
        {"Message24096Tx4096Rx", "message(2) 4096 tx + 4096 rx", "8192"},
        {"Message24096Tx4097Rx", "message(2) 4096 tx + 4097 rx", "EMSGSIZE"},
        {"Message321ByteEach", "message(32) 1 byte each", "32"},
        {"Message331ByteEach", "message(33) 1 byte each", "EMSGSIZE"},
        {"MessageOf40Bytes", "message of 40 bytes", "EINVAL"},
        {"MessageReadDirection", "message read direction", "ENOTTY"},
        {"SpidevTypeNumber9", "spidev type, number 9", "ENOTTY"},
        {"SpidevTypeRdModeAs2Bytes", "spidev type, rd_mode as 2 bytes", "ENOTTY"},
        {"AnotherType", "another type", "ENOTTY"},
        {"WrMode323wireAgain", "wr_mode32 3wire, again", "0", "EINVAL", controller_modes},
        {"WrMode323wireAgainThenReadBack", "  mode32 then", "0x10", "0x0", controller_modes},
        {"Message13wireFullDuplex", "message(1) 3wire full duplex", "EINVAL", "4", three_wire_refused},
        {"Message13wireRxOnly", "message(1) 3wire rx only", "4"},
        {"Read0", "read 0", "0"},
        {"Write0", "write 0", "0"},
        {"Read4", "read 4", "4"},
        {"Write4", "write 4", "4"},
        {"Read4096", "read 4096", "4096"},
        {"Write4096", "write 4096", "4096"},
        {"Read4097", "read 4097", "EMSGSIZE"},
        {"Write4097", "write 4097", "EMSGSIZE"},
        {"Reopen", "reopen", "0"},
        {"ReopenMode32AfterReopen", "  mode32 after reopen", "0x1"},
        {"ReopenMaxSpeedHzAfterReopen", "  max_speed_hz after reopen", "the device's own again"},
        {"RdMode32AtTheEnd", "rd_mode32 at the end", "0x0"},
        {"RdBitsPerWordAtTheEnd", "rd_bits_per_word at the end", "0x8"},
    };
    return rows;
}
// clang-format on

// The row's place in the table, which is its line's place in the client's output.
inline std::size_t index_of(const Answer& row)
{
    const std::vector<Answer>& rows = table();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::string(rows[i].name) == row.name) {
            return i;
        }
    }
    return rows.size();
}

// One printed line, as question and answer.
inline std::pair<std::string, std::string> split(const std::string& line)
{
    const std::size_t colon = line.rfind(": ");
    if (colon == std::string::npos) {
        return {line, ""};
    }
    return {line.substr(0, colon), line.substr(colon + 2)};
}

// The client's lines on a simulated board of its own, with the default converter; the
// client is the one built for this machine, run as it is.
inline std::vector<std::string> simulated_lines()
{
    sim_board::Spi_board board;
    const test_support::Outcome outcome = test_support::run(test_support::on_board(
        board,
        test_support::native_launch(test_support::build_tree_path("spi_box/spidev_questions"))));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return test_support::lines_of(outcome.out);
}

} // namespace test_support

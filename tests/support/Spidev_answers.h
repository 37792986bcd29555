// The answers of spidev0.0 to every question that machines/spi_box/spidev_questions asks,
// one row per line it prints, in its order (Answers.h). The reference is the emulated
// Raspberry Pi 4 (machines/raspi/raspi4: Debian's kernel, spi-bcm2835 with its chip selects
// on GPIO 8 and 7), whose answer each row holds; the emulated Pi 3 answers alike. Where
// another answers otherwise the row says what and why: a real Pi, where QEMU does not
// model what the question asks (the bus's time); the SPI box (a Cadence controller under
// the same spidev driver); and the simulated board, which answers as a real Pi does except
// on the rows that it does not yet, each said. Header-only, for the simulated board's test
// (spidev_answers_test), the Pis' (raspi_test) and the box's (spi_box_test).
#pragma once

#include "Answers.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Settings.h"
#include "Spi_board.h"

#include <string>
#include <vector>

namespace test_support {

// Why the SPI box answers otherwise than the Pi.
inline constexpr const char* device_tree =
    "the device's own maximum speed is its device tree's spi-max-frequency: 125 MHz for "
    "Raspberry Pi OS's spidev0.0 and the emulated Pis', 10 MHz for the box's";
inline constexpr const char* controller_modes =
    "the Pi's controller takes SPI_3WIRE and SPI_NO_CS; the Cadence controller takes neither "
    "(both refuse LSB-first, loopback and words other than 8 bits)";
inline constexpr const char* three_wire_refused =
    "on the Pi the device is in 3-wire mode, which takes no full-duplex transfer; on the box "
    "the mode was refused, so the transfer runs full duplex";
inline constexpr const char* native_chip_select =
    "the Pi's chip selects are GPIO lines (cs-gpios), for which spidev sets SPI_CS_HIGH itself "
    "and hides it when the mode is read back; the box's controller drives its own chip "
    "select, so SPI_CS_HIGH reads back as written";
inline constexpr const char* one_chip_select =
    "the box's device tree has a spidev on chip select 0 alone; the Pi's has spidev0.1 on "
    "chip select 1 (GPIO 7)";

// Why a real Pi answers otherwise than the emulated one.
inline constexpr const char* no_bus_time =
    "QEMU's model of the SPI controller moves each byte at once: it models no bus time. On a "
    "real Pi spi-bcm2835 sets the clock divider to the even CDIV at or above the core clock "
    "over 10 kHz (50,000 of the Pi 4's 500 MHz: 10 kHz; the Pis' test checks that rule on "
    "the emulated SoC's clock), so 800 bits take 80 ms";

// Why the simulated board does not yet answer as the Pi does.
inline constexpr const char* board_no_spidev01 =
    "the simulated board does not yet have /dev/spidev0.1 on chip select 1";

// clang-format off
inline const std::vector<Answer>& table()
{
    static const std::vector<Answer> rows = {
        {"Open", "open", "0"},
        {"RdMode", "rd_mode", "0x0"},
        {"RdMode32", "rd_mode32", "0x0"},
        {"RdLsbFirst", "rd_lsb_first", "0x0"},
        {"RdBitsPerWord", "rd_bits_per_word", "0x8"},
        {"RdMaxSpeedHz", "rd_max_speed_hz", "0x7735940", {}, {}, {"0x989680", device_tree}},
        {"WrMode3", "wr_mode 3", "0"},
        {"WrMode3ThenReadBack", "  mode then", "0x3"},
        {"WrMode32CsHigh", "wr_mode32 cs_high", "0"},
        {"WrMode32CsHighThenReadBack", "  mode32 then", "0x0", {}, {}, {"0x4", native_chip_select}},
        {"WrMode32TxDualRxQuad", "wr_mode32 tx_dual rx_quad", "0"},
        {"WrMode32TxDualRxQuadThenReadBack", "  mode32 then", "0x0"},
        {"WrMode323wire", "wr_mode32 3wire", "0", {}, {}, {"EINVAL", controller_modes}},
        {"WrMode323wireThenReadBack", "  mode32 then", "0x10", {}, {}, {"0x0", controller_modes}},
        {"WrMode32NoCs", "wr_mode32 no_cs", "0", {}, {}, {"EINVAL", controller_modes}},
        {"WrMode32NoCsThenReadBack", "  mode32 then", "0x40", {}, {}, {"0x0", controller_modes}},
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
        {"WrMaxSpeedHz0ThenReadBack", "  max_speed_hz then", "0x7735940", {}, {}, {"0x989680", device_tree}},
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
        {"WrMode323wireAgain", "wr_mode32 3wire, again", "0", {}, {}, {"EINVAL", controller_modes}},
        {"WrMode323wireAgainThenReadBack", "  mode32 then", "0x10", {}, {}, {"0x0", controller_modes}},
        {"Message13wireFullDuplex", "message(1) 3wire full duplex", "EINVAL", {}, {}, {"4", three_wire_refused}},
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
        {"OpenReadOnly", "open read-only", "0"},
        {"Fstat", "fstat", "character device 153:0"},
        {"Lseek", "lseek", "ESPIPE"},
        {"Mmap", "mmap", "ENODEV"},
        {"WriteOnTheReadOnlyDescriptor", "write 1 on the read-only descriptor", "EBADF"},
        {"OpenTheOtherChipSelect", "open the other chip select", "0", {}, {}, {"ENOENT", one_chip_select}},
        {"ModuleParameterBufsiz", "module parameter bufsiz", "4096"},
        {"MessageUnmappedTxBuf", "message unmapped tx_buf", "EFAULT"},
        {"MessageReadOnlyRxBuf", "message read-only rx_buf", "EFAULT"},
        {"MessageUnmappedRecord", "message unmapped record", "EFAULT"},
        {"RdMode32UnmappedSetting", "rd_mode32 unmapped setting", "EFAULT"},
        {"WrMaxSpeedHzUnmappedSetting", "wr_max_speed_hz unmapped setting", "EFAULT"},
        {"ReadIntoAReadOnlyBuffer", "read into a read-only buffer", "EFAULT"},
        {"Message10DelayUsecs5000Each", "message(10) delay_usecs 5000 each", "at least 0.05 s"},
        {"Message1100BytesAt10KHz", "message(1) 100 bytes at 10 kHz", "under 0.07 s", {"at least 0.07 s", no_bus_time}},
        {"RdMode32AtTheEnd", "rd_mode32 at the end", "0x0"},
        {"RdBitsPerWordAtTheEnd", "rd_bits_per_word at the end", "0x8"},
    };
    return rows;
}
// clang-format on

// The row of the table in a run of the client answers `expected` (Answers.h).
inline void expect_answer(const std::vector<std::string>& lines, const Answer& row,
                          const char* expected, const char* why, const std::string& where)
{
    test_support::expect_answer(table(), lines, row, expected, why, where);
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

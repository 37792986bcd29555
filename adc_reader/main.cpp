// adc_reader: configures SPI bus 0 chip select 0 at 10 MHz, writes the converter's
// configuration byte, then prints every 24-bit reading of its data register.
#include "Adc_registers.h"
#include "Mcp3564.h"
#include "Serial_port.h"
#include "Spi_program.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern const std::uint32_t spi_clock_hz = 10'000'000;

namespace {
// The longest line, its newline included: the largest 24-bit reading.
constexpr std::size_t longest_line = sizeof "Valeur du CAN : 16777215\n" - 1;
} // namespace

int main()
{
    // The readings leave in blocks of whole lines (one by one on a terminal), as fast as
    // the bus allows. A stop finishes the line in hand, sends the lines waiting, releases
    // the device, then ends by the signal received, as the default action would have.
    const int fd = start_spi_program(Line_pace::blocks, longest_line);

    unsigned char config = configuration_byte;
    if (mcp3564_write_register(fd, config_register, &config, 1) < 0) {
        close_and_fail();
    }

    unsigned char result[3] = {0x00, 0x00, 0x00};
    for (;;) {
        stop_if_signalled();
        if (mcp3564_read_register(fd, data_register, result, 3) < 0) {
            close_and_fail();
        }
        std::uint32_t value = static_cast<std::uint32_t>(result[0]) << 16 |
                              static_cast<std::uint32_t>(result[1]) << 8 | result[2];
        printf("Valeur du CAN : %u\n", value);
        // Into a file or a pipe the lines leave a block at a time: a failure shows here at
        // the line that completed a block, or at the stop.
        check_output();
    }
}

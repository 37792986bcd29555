// adc_reader: configures SPI bus 0 chip select 0 at 10 MHz, writes the converter's
// configuration byte, then prints every 24-bit reading of its data register.
#include "Mcp3564.h"
#include "Serial_port.h"
#include "Spi_program.h"

#include <cstdint>
#include <cstdio>

extern const std::uint32_t spi_clock_hz = 10'000'000;

namespace {
constexpr unsigned char config_register = 0x01;
constexpr unsigned char data_register = 0x5A;
} // namespace

int main()
{
    hold_standard_descriptors();
    // A stop finishes the line in hand, flushes the block-buffered output, releases the
    // device, then ends by the signal received, as the default action would have.
    catch_stop_signals();

    const int fd = open_spi_device();

    unsigned char config = 0x80;
    if (mcp3564_write_register(fd, config_register, &config, 1) < 0) {
        close_and_fail(fd);
    }

    unsigned char result[3] = {0x00, 0x00, 0x00};
    for (;;) {
        stop_if_signalled(fd);
        if (mcp3564_read_register(fd, data_register, result, 3) < 0) {
            close_and_fail(fd);
        }
        std::uint32_t value = static_cast<std::uint32_t>(result[0]) << 16 |
                              static_cast<std::uint32_t>(result[1]) << 8 | result[2];
        printf("Valeur du CAN : %u\n", value);
        // Into a file or a pipe the text leaves a buffer at a time: a failure shows here
        // at the line that filled it, or at the stop's flush.
        check_output(fd);
    }
}

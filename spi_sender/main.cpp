// spi_sender: configures SPI bus 0 chip select 0 at 500 kHz, then sends the same three
// bytes every 100 ms and echoes the bytes it sent; what comes back is ignored.
#include "Serial_port.h"
#include "Spi_program.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>

extern const std::uint32_t spi_clock_hz = 500'000;

namespace {
constexpr useconds_t pause_us = 100'000;
} // namespace

int main()
{
    // Each echo line goes out when its transfer is done, also into a pipe or a file. A
    // stop signal is acted on between cycles, so every pattern that went on the bus has
    // its echo line.
    const int fd = start_spi_program(Line_pace::each_line);

    unsigned char pattern[3] = {0x11, 0x05, 0xFF};
    unsigned char received[3] = {0x00, 0x00, 0x00};
    for (;;) {
        stop_if_signalled();
        if (spi_transfer(fd, pattern, received, 3) < 0) {
            close_and_fail();
        }
        printf("Données envoyées :");
        for (unsigned char byte : pattern) {
            printf("%02X ", byte);
        }
        putchar('\n');
        check_output();
        // The pause is usleep's by definition of this program, obsolescent or not; a
        // stop signal cuts it short.
        // cppcheck-suppress usleepCalled
        usleep(pause_us);
    }
}

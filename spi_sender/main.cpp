// spi_sender: configures SPI bus 0 chip select 0 at 500 kHz, then sends the same three
// bytes every 100 ms and echoes the bytes it sent; what comes back is ignored.
#include "Serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern const std::uint32_t spi_clock_hz = 500'000;

namespace {
constexpr const char* device_path = "/dev/spidev0.0";
constexpr useconds_t pause_us = 100'000;

// A stop signal that comes during a cycle is held until the cycle's echo line is out,
// then ends the program as it would have: every pattern on the bus shows in the output.
void hold_stop_signals(bool hold)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stop_signals, nullptr);
}

[[noreturn]] void close_and_fail(int fd)
{
    close(fd);
    std::exit(1);
}
} // namespace

int main()
{
    // Each echo line goes out when its transfer is done, also into a pipe or a file.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    int fd = open(device_path, O_RDWR);
    if (fd < 0) {
        perror("Erreur lors de l'ouverture du périphérique SPI");
        return 1;
    }
    if (configure_spi(fd) < 0) {
        close_and_fail(fd);
    }

    unsigned char pattern[3] = {0x11, 0x05, 0xFF};
    unsigned char received[3] = {0x00, 0x00, 0x00};
    for (;;) {
        hold_stop_signals(true);
        if (spi_transfer(fd, pattern, received, 3) < 0) {
            close_and_fail(fd);
        }
        printf("Données envoyées :");
        for (unsigned char byte : pattern) {
            printf("%02X ", byte);
        }
        putchar('\n');
        hold_stop_signals(false);
        // The pause is usleep's by definition of this program, obsolescent or not.
        // cppcheck-suppress usleepCalled
        usleep(pause_us);
    }
}

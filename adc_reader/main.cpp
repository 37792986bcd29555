// adc_reader: configures SPI bus 0 chip select 0 at 10 MHz, writes the converter's
// configuration byte, then prints every 24-bit reading of its data register.
#include "Mcp3564.h"
#include "Serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern const std::uint32_t spi_clock_hz = 10'000'000;

namespace {
constexpr const char* device_path = "/dev/spidev0.0";
constexpr unsigned char config_register = 0x01;
constexpr unsigned char data_register = 0x5A;

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stop_signal = 0;

void note_stop_signal(int sig)
{
    stop_signal = sig;
}

// A stop signal only raises a flag: the loop finishes the line in hand first.
// SA_RESTART keeps the transfer under way from failing with EINTR.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : stop_signals) {
        sigaction(sig, &action, nullptr);
    }
}

// Output is block-buffered into files and pipes: flush it, release the device,
// then end by the signal that was received, as the default action would have.
[[noreturn]] void stop_by_signal(int fd, int sig)
{
    std::fflush(stdout);
    close(fd);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    // raise returns if the signal was blocked or ignored after all; end the same way then.
    // cppcheck-suppress unreachableCode
    std::_Exit(128 + sig);
}

[[noreturn]] void close_and_fail(int fd)
{
    close(fd);
    std::exit(1);
}
} // namespace

int main()
{
    catch_stop_signals();

    int fd = open(device_path, O_RDWR);
    if (fd < 0) {
        perror("Erreur lors de l'ouverture du périphérique SPI");
        return 1;
    }
    if (configure_spi(fd) < 0) {
        close_and_fail(fd);
    }

    unsigned char config = 0x80;
    if (mcp3564_write_register(fd, config_register, &config, 1) < 0) {
        close_and_fail(fd);
    }

    unsigned char result[3] = {0x00, 0x00, 0x00};
    for (;;) {
        if (stop_signal != 0) {
            stop_by_signal(fd, stop_signal);
        }
        if (mcp3564_read_register(fd, data_register, result, 3) < 0) {
            close_and_fail(fd);
        }
        std::uint32_t value = static_cast<std::uint32_t>(result[0]) << 16 |
                              static_cast<std::uint32_t>(result[1]) << 8 | result[2];
        printf("Valeur du CAN : %u\n", value);
    }
}

// The least a reading can cost: one SPI transfer and one formatted line, written straight
// into a loop. adc_reader's own cost per reading is measured against this one.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {
volatile std::sig_atomic_t stopped = 0;

void note_stop(int /*sig*/)
{
    stopped = 1;
}
} // namespace

int main()
{
    // Ends as adc_reader does on a stop signal: the line in hand is finished and flushed.
    std::signal(SIGTERM, note_stop);
    int fd = open("/dev/spidev0.0", O_RDWR);
    if (fd < 0) {
        perror("/dev/spidev0.0");
        return 1;
    }
    unsigned char tx[4] = {0xB5, 0x00, 0x00, 0x00};
    unsigned char rx[4] = {};
    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    transfer.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    transfer.len = 4;
    transfer.speed_hz = 10'000'000;
    transfer.bits_per_word = 8;
    while (stopped == 0) {
        if (ioctl(fd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
            perror("ioctl");
            return 1;
        }
        printf("Valeur du CAN : %u\n", static_cast<unsigned>(rx[1] << 16 | rx[2] << 8 | rx[3]));
    }
    std::fflush(stdout);
    close(fd);
    return 0;
}

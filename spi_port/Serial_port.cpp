#include "Serial_port.h"

#include <linux/spi/spidev.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <cstdio>

namespace {
constexpr std::uint8_t spi_mode = SPI_MODE_0;
constexpr std::uint8_t bits_per_word = 8;
} // namespace

int configure_spi(int fd)
{
    std::uint8_t mode = spi_mode;
    if (ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0) {
        perror("Erreur lors de la configuration du mode SPI");
        return -1;
    }

    std::uint8_t bits = bits_per_word;
    if (ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
        perror("Erreur lors de la configuration des bits par mot");
        return -1;
    }

    std::uint32_t speed = spi_clock_hz;
    if (ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        perror("Erreur lors de la configuration de la vitesse SPI");
        return -1;
    }
    return 0;
}

// The port's fixed interface takes plain pointers; the driver writes rx through the record.
// NOLINTNEXTLINE(readability-non-const-parameter)
int spi_transfer(int fd, unsigned char* tx, unsigned char* rx, int len)
{
    // Every field not set here stays zero: no delays, chip select held for the whole
    // transfer, one data line each way.
    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    transfer.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    transfer.len = static_cast<std::uint32_t>(len);
    transfer.speed_hz = spi_clock_hz;
    transfer.bits_per_word = bits_per_word;
    if (ioctl(fd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
        perror("Erreur lors du transfert SPI");
        return -1;
    }
    return 0;
}

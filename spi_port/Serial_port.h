// SPI device port: bus settings and one full-duplex transfer on an open spidev descriptor.
#pragma once

#include <cstdint>

// Clock speed of the bus in Hz. Each program that links this unit defines it once,
// so the same value serves as the device's maximum speed and as every transfer's speed.
extern const std::uint32_t spi_clock_hz;

// Sets mode 0, 8 bits per word and spi_clock_hz on fd. Returns 0, or -1 after a message.
int configure_spi(int fd);

// Clocks len bytes out of tx while clocking len bytes into rx. Returns 0, or -1 after a message.
int spi_transfer(int fd, unsigned char* tx, unsigned char* rx, int len);

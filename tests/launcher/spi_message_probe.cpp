// spi_message_probe: one SPI_IOC_MESSAGE(3) on /dev/spidev0.0, for the capture of
// chip select within a message: 0x41 0x00 at 1 MHz with cs_change and a 5 us delay, then
// 0x12 0x34 at 1 MHz and 0x55 at 2 MHz under one chip select; in the mode bits that
// SPI_MESSAGE_PROBE_MODE gives (SPI_IOC_WR_MODE32), when it is set (the launcher takes
// no arguments for its program). Exits 0 when the driver took all five bytes.
#include <linux/spi/spidev.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

int main()
{
    const int fd = open("/dev/spidev0.0", O_RDWR);
    if (fd < 0) {
        return 2;
    }
    if (const char* given = std::getenv("SPI_MESSAGE_PROBE_MODE")) {
        std::uint32_t mode = 0;
        std::from_chars(given, given + std::strlen(given), mode);
        if (ioctl(fd, SPI_IOC_WR_MODE32, &mode) < 0) {
            return 3;
        }
    }
    const std::uint8_t first[] = {0x41, 0x00};
    const std::uint8_t second[] = {0x12, 0x34};
    const std::uint8_t third[] = {0x55};
    spi_ioc_transfer message[3] = {};
    message[0].tx_buf = reinterpret_cast<std::uintptr_t>(first);
    message[0].len = sizeof first;
    message[0].speed_hz = 1'000'000;
    message[0].cs_change = 1;
    message[0].delay_usecs = 5;
    message[1].tx_buf = reinterpret_cast<std::uintptr_t>(second);
    message[1].len = sizeof second;
    message[1].speed_hz = 1'000'000;
    message[2].tx_buf = reinterpret_cast<std::uintptr_t>(third);
    message[2].len = sizeof third;
    message[2].speed_hz = 2'000'000;
    const int sent = ioctl(fd, SPI_IOC_MESSAGE(3), message);
    close(fd);
    return sent == 5 ? 0 : 1;
}

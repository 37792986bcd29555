// The SPI port on a descriptor that is not an SPI device.
#include "Serial_port.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

extern const std::uint32_t spi_clock_hz = 1'000'000;

namespace {

class Port_on_dev_null : public testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(fd, 0); }
    void TearDown() override { close(fd); }
    int fd = open("/dev/null", O_RDWR);
};

TEST_F(Port_on_dev_null, ConfigureStopsAtTheModeWithOneMessage)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(configure_spi(fd), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Erreur lors de la configuration du mode SPI: Inappropriate ioctl for device\n");
}

TEST_F(Port_on_dev_null, TransferFailsWithItsMessageAndLeavesTheReceiveBuffer)
{
    unsigned char tx[3] = {0x11, 0x05, 0xFF};
    unsigned char rx[3] = {0xAA, 0xBB, 0xCC};
    testing::internal::CaptureStderr();
    EXPECT_EQ(spi_transfer(fd, tx, rx, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Erreur lors du transfert SPI: Inappropriate ioctl for device\n");
    EXPECT_EQ(rx[0], 0xAA);
    EXPECT_EQ(rx[2], 0xCC);
}

} // namespace

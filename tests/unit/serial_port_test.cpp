// The SPI port on a descriptor that is not an SPI device.
#include "Serial_port.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
              test_support::texts::error_line(test_support::texts::spi_mode_failed,
                                              std::strerror(ENOTTY)));
}

TEST_F(Port_on_dev_null, TransferFailsWithItsMessageAndLeavesTheReceiveBuffer)
{
    unsigned char tx[3] = {0x11, 0x05, 0xFF};
    unsigned char rx[3] = {0xAA, 0xBB, 0xCC};
    testing::internal::CaptureStderr();
    EXPECT_EQ(spi_transfer(fd, tx, rx, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              test_support::texts::error_line(test_support::texts::spi_transfer_failed,
                                              std::strerror(ENOTTY)));
    EXPECT_EQ(rx[0], 0xAA);
    EXPECT_EQ(rx[2], 0xCC);
}

} // namespace

// Register framing, against a stand-in for the SPI transfer that records each frame
// and answers with bytes chosen by the test.
#include "Mcp3564.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Transfer_log {
    std::vector<Bytes> sent;
    Bytes answer;      // clocked in on the next transfer
    bool fail = false; // the next transfer fails, leaving rx as garbage
    int fd = -1;
} bus;

} // namespace

int spi_transfer(int fd, unsigned char* tx, unsigned char* rx, int len)
{
    bus.fd = fd;
    bus.sent.emplace_back(tx, tx + len);
    if (bus.fail) {
        std::fill(rx, rx + len, 0xEE); // a failed transfer may leave anything behind
        return -1;
    }
    for (int i = 0; i < len; ++i) {
        rx[i] = i < static_cast<int>(bus.answer.size()) ? bus.answer[static_cast<std::size_t>(i)]
                                                        : 0x00;
    }
    return 0;
}

namespace {

class Registers : public testing::Test {
  protected:
    void SetUp() override { bus = Transfer_log{}; }
};

struct Read_case {
    unsigned char reg;
    int len;
    Bytes frame;
};

TEST_F(Registers, ReadFramesCommandByteThenZeros)
{
    const Read_case cases[] = {
        {0x5A, 3, {0xB5, 0x00, 0x00, 0x00}},
        {0x5A, 1, {0xB5, 0x00}},
        {0x01, 2, {0x03, 0x00, 0x00}},
        {0x81, 1, {0x03, 0x00}}, // the register's top bit is shifted out
        {0xFF, 3, {0xFF, 0x00, 0x00, 0x00}},
        {0x00, 1, {0x01, 0x00}},
    };
    for (const Read_case& c : cases) {
        bus.sent.clear();
        unsigned char data[3] = {};
        EXPECT_EQ(mcp3564_read_register(7, c.reg, data, c.len), 0);
        ASSERT_EQ(bus.sent.size(), 1u) << "register " << int(c.reg);
        EXPECT_EQ(bus.sent[0], c.frame) << "register " << int(c.reg);
        EXPECT_EQ(bus.fd, 7);
    }
}

TEST_F(Registers, ReadDropsTheFirstByteReceived)
{
    bus.answer = {0x9C, 0x12, 0x34, 0x56};
    unsigned char data[3] = {};
    ASSERT_EQ(mcp3564_read_register(3, 0x5A, data, 3), 0);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x12, 0x34, 0x56}));
}

TEST_F(Registers, ReadWritesOnlyLenBytesOfTheCallersBuffer)
{
    bus.answer = {0x9C, 0x12, 0x34, 0x56};
    unsigned char data[3] = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(mcp3564_read_register(3, 0x5A, data, 2), 0);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x12, 0x34, 0xA3}));
}

TEST_F(Registers, FailedReadLeavesTheCallersBuffer)
{
    bus.fail = true;
    unsigned char data[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(mcp3564_read_register(3, 0x5A, data, 3), -1);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(Registers, WriteFramesCommandByteThenTheCallersBytes)
{
    unsigned char config = 0x80;
    ASSERT_EQ(mcp3564_write_register(4, 0x01, &config, 1), 0);
    unsigned char three[3] = {0xDE, 0xAD, 0xBE};
    ASSERT_EQ(mcp3564_write_register(4, 0x82, three, 3), 0);
    ASSERT_EQ(bus.sent.size(), 2u);
    EXPECT_EQ(bus.sent[0], (Bytes{0x02, 0x80}));
    EXPECT_EQ(bus.sent[1], (Bytes{0x06, 0xDE, 0xAD, 0xBE}));
}

TEST_F(Registers, FailedTransferMakesTheWriteFail)
{
    bus.fail = true;
    unsigned char config = 0x80;
    EXPECT_EQ(mcp3564_write_register(4, 0x01, &config, 1), -1);
}

TEST_F(Registers, LengthsOutsideOneToThreeAreRejectedWithoutTransfer)
{
    for (int len : {0, -1, 4, 100}) {
        unsigned char data[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
        EXPECT_EQ(mcp3564_read_register(3, 0x5A, data, len), -1) << "len " << len;
        EXPECT_EQ(mcp3564_write_register(3, 0x01, data, len), -1) << "len " << len;
        EXPECT_EQ(data[0], 0x55);
    }
    EXPECT_TRUE(bus.sent.empty());
}

} // namespace

#include "Mcp3564.h"

#include "Serial_port.h"

#include <cstring>

namespace {
constexpr int frame_size = 4; // one command byte and at most three data bytes

bool data_length_fits(int len)
{
    return len >= 1 && len <= frame_size - 1;
}

// One access in one transfer: the command byte, then len data bytes, from src when it is
// given (a write) and zeros otherwise; the len bytes that answer them go to data when it is
// given (a read). Nothing is copied out of a failed transfer.
int access_register(int fd, unsigned char command, const unsigned char* src, unsigned char* data,
                    int len)
{
    if (!data_length_fits(len)) {
        return -1;
    }
    unsigned char tx[frame_size] = {};
    unsigned char rx[frame_size] = {};
    tx[0] = command;
    if (src != nullptr) {
        std::memcpy(tx + 1, src, static_cast<std::size_t>(len));
    }

    if (spi_transfer(fd, tx, rx, len + 1) < 0) {
        return -1;
    }
    // The first byte arrives while the command goes out and carries no data.
    if (data != nullptr) {
        std::memcpy(data, rx + 1, static_cast<std::size_t>(len));
    }
    return 0;
}
} // namespace

int mcp3564_read_register(int fd, unsigned char reg, unsigned char* data, int len)
{
    return access_register(fd, mcp3564_command_byte(reg, mcp3564_read_access), nullptr, data, len);
}

int mcp3564_write_register(int fd, unsigned char reg, unsigned char* src, int len)
{
    return access_register(fd, mcp3564_command_byte(reg, mcp3564_write_access), src, nullptr, len);
}

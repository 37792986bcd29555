// Register access to the MCP3564 converter: one SPI transfer per access,
// a command byte followed by 1 to 3 data bytes.
#pragma once

// The two accesses, in the low bits of the command byte.
inline constexpr unsigned char mcp3564_read_access = 0x01;
inline constexpr unsigned char mcp3564_write_access = 0x02;

// The command byte of an access to register reg: the register number shifted left once
// (its top bit is shifted out: register 0x81 reads as 0x03), the access below it.
constexpr unsigned char mcp3564_command_byte(unsigned char reg, unsigned char access)
{
    return static_cast<unsigned char>((reg << 1) | access);
}

// Reads len bytes (1 to 3) of register reg into data. Returns 0, or -1 with data untouched.
int mcp3564_read_register(int fd, unsigned char reg, unsigned char* data, int len);

// Writes the len bytes (1 to 3) at src into register reg. Returns 0 or -1.
int mcp3564_write_register(int fd, unsigned char reg, unsigned char* src, int len);

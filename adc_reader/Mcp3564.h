// Register access to the MCP3564 converter: one SPI transfer per access,
// a command byte followed by 1 to 3 data bytes.
#pragma once

// Reads len bytes (1 to 3) of register reg into data. Returns 0, or -1 with data untouched.
int mcp3564_read_register(int fd, unsigned char reg, unsigned char* data, int len);

// Writes the len bytes (1 to 3) at src into register reg. Returns 0 or -1.
int mcp3564_write_register(int fd, unsigned char reg, unsigned char* src, int len);

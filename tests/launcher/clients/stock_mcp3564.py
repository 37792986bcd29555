# A client of a stock MCP3564 on SPI bus 0, chip select 0, written the usual way with
# py-spidev (Debian: python3-spidev), as a user who wires the part would: it reads the
# settings back, sets the bus, then speaks the data sheet's commands (device address 0b01),
# one line per answer.
import spidev

spi = spidev.SpiDev()
spi.open(0, 0)
print("settings: mode %d, %d bits, %d Hz" % (spi.mode, spi.bits_per_word, spi.max_speed_hz))
spi.mode = 0
spi.max_speed_hz = 10000000
print("set: mode %d, %d Hz" % (spi.mode, spi.max_speed_hz))


def show(what, answer):
    print(what + ": " + " ".join("%02x" % byte for byte in answer))


show("adcdata before a conversion", spi.xfer2([0x41, 0, 0, 0]))
spi.writebytes([0x52, 0xC0])  # CONFIG3: continuous conversions, through write()
show("config0 conversion mode", spi.xfer2([0x46, 0xC3]))
show("adcdata", spi.xfer2([0x41, 0, 0, 0]))
show("adcdata static read, twice", spi.xfer2([0x41, 0, 0, 0, 0, 0, 0]))
show("register map", spi.xfer2([0x43] + [0] * 30))
show("the workbench's frame", spi.xfer2([0xB5, 0, 0, 0]))
show("readbytes, zeros out", spi.readbytes(4))  # through read(): no command for the part
show("standby", spi.xfer2([0x6C]))
show("full reset", spi.xfer2([0x78]))
show("config0 after the reset", spi.xfer2([0x45, 0]))
spi.close()

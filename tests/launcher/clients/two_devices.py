# py-spidev on both devices of the bus: spidev0.1 on chip select 1 keeps its own settings,
# nothing answers on it, and unbinding it leaves spidev0.0 as it was.
import errno

import spidev


def opened(cs):
    device = spidev.SpiDev()
    device.open(0, cs)
    return device


first = opened(0)
second = opened(1)
second.mode = 3
second.max_speed_hz = 1000000
for cs in (0, 1):
    again = opened(cs)
    print("spidev0.%d: mode %d, %d Hz" % (cs, again.mode, again.max_speed_hz))
    again.close()
print("on chip select 0:", " ".join("%02x" % b for b in first.xfer2([0xB5, 0, 0, 0])))
print("on chip select 1:", " ".join("%02x" % b for b in second.xfer2([0xB5, 0, 0, 0])))
with open("/sys/bus/spi/drivers/spidev/unbind", "w") as unbind:
    unbind.write("spi0.1\n")
try:
    second.xfer2([0])
    print("spidev0.1 after its unbind: done")
except OSError as error:
    print("spidev0.1 after its unbind:", errno.errorcode[error.errno])
print("spidev0.0 after it:", " ".join("%02x" % b for b in first.xfer2([0xB5, 0, 0, 0])))

# py-spidev on a device taken from spidev and given back: a descriptor opened before the
# unbind is shut down for good, the node is gone until the bind, a new open after it works.
import errno
import os

import spidev

UNBIND = "/sys/bus/spi/drivers/spidev/unbind"
BIND = "/sys/bus/spi/drivers/spidev/bind"


def write(path):
    with open(path, "w") as attribute:
        attribute.write("spi0.0\n")


def attempt(what, call):
    try:
        call()
        print(what, "done")
    except OSError as error:
        print(what, errno.errorcode[error.errno])


old = spidev.SpiDev()
old.open(0, 0)
old.max_speed_hz = 1000000
attempt("transfer", lambda: old.xfer2([0xB5, 0, 0, 0]))
write(UNBIND)
attempt("transfer after unbind", lambda: old.xfer2([0xB5, 0, 0, 0]))
attempt("mode after unbind", lambda: setattr(old, "mode", 1))
attempt("readbytes after unbind", lambda: old.readbytes(4))
attempt("writebytes after unbind", lambda: old.writebytes([0]))
print("node after unbind:", os.path.exists("/dev/spidev0.0"))
new = spidev.SpiDev()
attempt("open after unbind", lambda: new.open(0, 0))
write(BIND)
attempt("transfer after bind, opened before", lambda: old.xfer2([0xB5, 0, 0, 0]))
attempt("open after bind", lambda: new.open(0, 0))
print("speed after bind:", new.max_speed_hz)
attempt("transfer after bind", lambda: new.xfer2([0xB5, 0, 0, 0]))

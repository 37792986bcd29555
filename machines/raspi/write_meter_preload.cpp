// Preloaded into led_blink: every digitalWrite goes on to the wiringPi library's own, and
// is counted. WRITE_METER_SECONDS after the first write, "WRITES SECONDS" goes to the file
// named by WRITE_METER_OUT and the program ends with status 0, as the bare loop does, so
// that nothing runs beside either to stop it.
#include "Write_meter.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Write_function = void (*)(int, int);

Write_function next_write = nullptr;
raspi::Write_meter meter;
std::FILE* out = nullptr;

// The wiringPi library's digitalWrite, and the meter set from the environment.
bool set_up()
{
    next_write = reinterpret_cast<Write_function>(dlsym(RTLD_NEXT, "digitalWrite"));
    const char* path = std::getenv("WRITE_METER_OUT");
    meter.window = raspi::window_from_environment();
    out = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (next_write == nullptr || out == nullptr) {
        std::fputs("write_meter: no digitalWrite to go on to, or no WRITE_METER_OUT\n", stderr);
        std::_Exit(3);
    }
    return true;
}

} // namespace

extern "C" void digitalWrite(int pin, int value)
{
    static const bool ready = set_up();
    (void)ready;
    meter.before_write();
    next_write(pin, value);
    if (meter.after_write(out)) {
        std::_Exit(std::fclose(out) == 0 ? 0 : 3);
    }
}

// Calls the GPIO backend as its arguments say, in their order, for the calls that
// led_blink never makes:
//
//   gpio_caller CALL...   where CALL is: setup | mode PIN MODE | write PIN VALUE | hold
//
// hold prints "held" and waits for a signal to end the program, so that a test can see
// what it holds. Status 1 when wiringPiSetup fails (the calls after it are still made), 2
// for arguments it cannot read.
#include "wiringPi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool read_number(const char* text, int& number)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < -0x8000'0000L || value > 0x7FFF'FFFFL) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int pin = 0;
        int value = 0;
        if (std::strcmp(argv[i], "setup") == 0) {
            if (wiringPiSetup() != 0) {
                status = 1;
            }
        } else if (std::strcmp(argv[i], "hold") == 0) {
            std::puts("held");
            std::fflush(stdout);
            for (;;) {
                pause();
            }
        } else if (i + 2 < argc && read_number(argv[i + 1], pin) &&
                   read_number(argv[i + 2], value) &&
                   (std::strcmp(argv[i], "mode") == 0 || std::strcmp(argv[i], "write") == 0)) {
            if (argv[i][0] == 'm') {
                pinMode(pin, value);
            } else {
                digitalWrite(pin, value);
            }
            i += 2;
        } else {
            std::fprintf(stderr, "gpio_caller: cannot read the call at '%s'\n", argv[i]);
            return 2;
        }
    }
    return status;
}

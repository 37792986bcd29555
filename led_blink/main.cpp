// led_blink: makes wiringPi pin 8 an output, then toggles it whenever the nanoseconds
// field of the realtime clock has moved on by 1000 or more, polling without a pause.
#include "Blink.h"
#include "Line_output.h"

#include <wiringPi.h>

#include <cstdio>
#include <cstdlib>

void setup()
{
    print_line("Raspberry Pi blink");
    // A pin that was never set up is not driven: stop here.
    if (wiringPiSetup() == -1) {
        std::fputs("wiringPiSetup failed\n", stderr);
        std::exit(1);
    }
    pinMode(led_pin, OUTPUT);
}

int main()
{
    // Each line goes out when it happens, also into a pipe or a file.
    start_line_output(Line_pace::each_line);
    setup();
    print_line("MAIN after setup");
    for (;;) {
        toggle_when_due(get_time_nano_sec());
    }
}

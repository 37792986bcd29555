// Preloaded into a program under test: puts writes its line one byte at a time through
// stdout, pausing SLOW_PUTS_PAUSE_US microseconds (default 5000) after each byte. The
// stream's own lock is then taken per byte, not per line, so two threads that print at
// once without a lock of their own mix their lines, as they could on any machine.
#include "Seam_setting.h"

#include <cstdio>
#include <ctime>

namespace {
long pause_us()
{
    return seam_setting("SLOW_PUTS_PAUSE_US", 5000, 0);
}

int slow_putc(int c)
{
    const long us = pause_us();
    const timespec pause = {.tv_sec = us / 1'000'000, .tv_nsec = us % 1'000'000 * 1000};
    const int result = std::fputc(c, stdout);
    nanosleep(&pause, nullptr);
    return result;
}
} // namespace

// glibc's own parameter name is a reserved identifier, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int puts(const char* line)
{
    for (const char* c = line; *c != '\0'; ++c) {
        if (slow_putc(static_cast<unsigned char>(*c)) == EOF) {
            return EOF;
        }
    }
    return slow_putc('\n') == EOF ? EOF : 1;
}

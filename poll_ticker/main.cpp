// poll_ticker: prints "Hello, World!" every second and "Half Sec" every half second from
// one thread that keeps reading the realtime clock. It never sleeps: one core stays busy.
#include "Line_output.h"

#include <cstdint>
#include <ctime>

namespace {
constexpr const char* hello_line = "Hello, World!";
constexpr const char* half_line = "Half Sec";

// now minus then, in nanoseconds: negative when the clock was set back past then.
std::int64_t elapsed_nano_sec(const timespec& now, const timespec& then)
{
    return (static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(then.tv_sec)) *
               1'000'000'000 +
           (static_cast<std::int64_t>(now.tv_nsec) - static_cast<std::int64_t>(then.tv_nsec));
}
} // namespace

int main()
{
    // Each line reaches a pipe or a file as soon as it is written.
    start_line_output(Line_pace::each_line);

    const std::int64_t one_sec = 1'000'000'000;
    const std::int64_t half_sec = 500'000'000;

    timespec hello_ref;
    timespec half_ref;
    clock_gettime(CLOCK_REALTIME, &hello_ref);
    clock_gettime(CLOCK_REALTIME, &half_ref);

    for (;;) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Both from this one reading, before either line can delay the other.
        const std::int64_t hello_elapsed = elapsed_nano_sec(now, hello_ref);
        const std::int64_t half_elapsed = elapsed_nano_sec(now, half_ref);

        // "Hello, World!" first when both are due. Each is re-armed to the reading that
        // fired, so no period is ever shorter than nominal; the lateness adds up instead.
        if (hello_elapsed >= one_sec) {
            print_line(hello_line);
            hello_ref = now;
        }
        if (half_elapsed >= half_sec) {
            print_line(half_line);
            half_ref = now;
        }
    }
}

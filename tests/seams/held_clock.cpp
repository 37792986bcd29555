// Preloaded into a program under test: its realtime clock is held by the test. It reads
// each time of HELD_CLOCK_STEPS (nanoseconds since the epoch, separated by blanks) for
// HELD_CLOCK_READS readings in a row (default 1000), then the next one, and keeps the last
// for ever. What the program does with the clock then depends on its readings alone,
// never on how fast it runs. Every other clock is the real one.
#include "Seam_setting.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
std::vector<std::int64_t> steps()
{
    std::vector<std::int64_t> result;
    const char* text = std::getenv("HELD_CLOCK_STEPS");
    for (char* end = nullptr; text != nullptr && *text != '\0'; text = end) {
        const std::int64_t ns = std::strtoll(text, &end, 10);
        if (end == text) {
            break;
        }
        result.push_back(ns);
    }
    return result;
}

long reads_per_step()
{
    return seam_setting("HELD_CLOCK_READS", 1000, 1);
}
} // namespace

// glibc's own parameter names are reserved identifiers, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept
{
    static const std::vector<std::int64_t> held = steps();
    static const long reads = reads_per_step();
    static std::atomic<long> count{0};
    if (clock != CLOCK_REALTIME || held.empty()) {
        using Gettime = int (*)(clockid_t, timespec*);
        static auto real = reinterpret_cast<Gettime>(dlsym(RTLD_NEXT, "clock_gettime"));
        return real(clock, now);
    }
    const auto step = static_cast<std::size_t>(count++ / reads);
    const std::int64_t ns = held[step < held.size() ? step : held.size() - 1];
    now->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return 0;
}

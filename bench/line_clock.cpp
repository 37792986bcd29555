// When a program prints, as the program itself sees it: preloaded into a ticker, it reads
// the realtime clock at every puts, before the line goes out, and appends "NANOSECONDS
// TEXT" to the file named by LINE_CLOCK_OUT. The first entry, "NANOSECONDS start", is
// taken as the program is loaded. The time a reader needs to wake up counts for nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {
int out_fd = -1;

std::uint64_t realtime_ns()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// One write per entry, appended: lines of two threads never mix.
void note(std::uint64_t when, const char* text)
{
    char entry[128];
    const int size = std::snprintf(entry, sizeof entry, "%llu %s\n",
                                   static_cast<unsigned long long>(when), text);
    if (out_fd >= 0 && size > 0) {
        const auto length = static_cast<std::size_t>(size) < sizeof entry
                                ? static_cast<std::size_t>(size)
                                : sizeof entry - 1;
        [[maybe_unused]] ssize_t written = write(out_fd, entry, length);
    }
}

[[gnu::constructor]] void open_out()
{
    const std::uint64_t when = realtime_ns();
    const char* path = std::getenv("LINE_CLOCK_OUT");
    if (path != nullptr) {
        out_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
    note(when, "start");
}
} // namespace

extern "C" int puts(const char* text)
{
    const std::uint64_t when = realtime_ns();
    static auto real_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
    const int result = real_puts(text);
    note(when, text);
    return result;
}

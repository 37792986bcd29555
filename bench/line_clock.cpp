// When a program prints, as the program itself sees it: preloaded into a ticker, it reads
// the realtime clock at every puts, before the line goes out, into the file named by
// LINE_CLOCK_OUT (the Line_clock layout of line_clock.h). The first entry, "start", is
// taken as the program is loaded. The file is mapped shared, so an entry costs no system
// call and is in the file at once, even when the program is killed.
#include "line_clock.h"
#include "clock_ns.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
Line_clock* record = nullptr;

void note(std::uint64_t when, const char* text)
{
    if (record == nullptr) {
        return;
    }
    std::atomic_ref<std::uint64_t> count(record->count);
    const std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
    if (n >= line_clock_capacity) {
        return;
    }
    record->lines[n].realtime_ns = when;
    std::strncpy(record->lines[n].text, text, sizeof record->lines[n].text - 1);
}

[[gnu::constructor]] void open_record()
{
    const std::uint64_t when = clock_ns();
    const char* path = std::getenv("LINE_CLOCK_OUT");
    if (path == nullptr) {
        return;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(Line_clock)) != 0) {
        return;
    }
    void* memory = mmap(nullptr, sizeof(Line_clock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory != MAP_FAILED) {
        record = static_cast<Line_clock*>(memory);
        note(when, "start");
    }
}
} // namespace

// glibc's own parameter names are reserved identifiers, which this definition cannot take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int puts(const char* text)
{
    const std::uint64_t when = clock_ns();
    static auto real_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
    note(when, text);
    return real_puts(text);
}

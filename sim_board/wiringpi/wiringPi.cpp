// The wiringPi stand-in: the three calls of wiringPi.h, driving no hardware. Its settings
// come from the environment (Gpio_record.h): a file to record the calls into, and a
// switch that makes wiringPiSetup fail.
#include "wiringPi.h"

#include "Gpio_record.h"
#include "clock_ns.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using sim_board::Gpio_function;
using sim_board::Gpio_record;

// Maps the record file shared, so that what is stored is in the file as soon as it is
// stored, without a write per call and without anything to flush at exit.
Gpio_record* open_record() noexcept
{
    const char* path = std::getenv(sim_board::gpio_record_variable);
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(Gpio_record)) != 0) {
        std::fprintf(stderr, "wiringPi stand-in: cannot record into %s: %s\n", path,
                     std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    void* memory = mmap(nullptr, sizeof(Gpio_record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "wiringPi stand-in: cannot map %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    return static_cast<Gpio_record*>(memory);
}

// Opened when the library is loaded, before the program's first call.
Gpio_record* const record = open_record();

void note(std::uint64_t when, Gpio_function function, int pin, int value)
{
    if (record == nullptr) {
        return;
    }
    std::atomic_ref<std::uint64_t> recorded(record->recorded);
    std::uint64_t n = recorded.load(std::memory_order_relaxed);
    if (n >= sim_board::gpio_record_capacity) {
        return;
    }
    record->calls[n] = {
        .function = function, .pin = pin, .value = value, .reserved = 0, .realtime_ns = when};
    // The count follows its entry, so a reader never counts an entry not yet written.
    recorded.store(n + 1, std::memory_order_release);
}

} // namespace

int wiringPiSetup(void)
{
    // Read first thing in the call, as close to the program's own clock reading as it gets.
    std::uint64_t when = clock_ns();
    std::fputs(sim_board::gpio_notice, stderr);
    const char* fail = std::getenv(sim_board::gpio_fail_setup_variable);
    int result = fail != nullptr && std::strcmp(fail, "1") == 0 ? -1 : 0;
    note(when, Gpio_function::setup, -1, result);
    return result;
}

void pinMode(int pin, int mode)
{
    note(clock_ns(), Gpio_function::pin_mode, pin, mode);
}

void digitalWrite(int pin, int value)
{
    note(clock_ns(), Gpio_function::digital_write, pin, value);
}

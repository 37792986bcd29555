#include "Realtime_clock.h"

#include "Environment.h"
#include "Settings.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {
std::runtime_error failure(const std::string& what, int error_number = errno)
{
    return std::runtime_error(what + ": " + std::strerror(error_number));
}
} // namespace

Realtime_clock::Realtime_clock()
{
    if (!available()) {
        throw std::runtime_error("libfaketime not found (Debian: faketime)");
    }
    // libfaketime lets FAKETIME override the offset file: a stray one would hide every move.
    if (std::getenv("FAKETIME") != nullptr) {
        throw std::runtime_error("FAKETIME is set here; unset it to control the clock");
    }
    // Without FAKETIME_SHARED, libfaketime makes a lock and a shared record of its own in
    // each program, named by its pid; a program that is killed leaves them in /dev/shm,
    // and a later one that gets the same pid fails to start its clock. This clock makes
    // them once, hands them to the program, and removes them when it goes.
    static std::atomic<int> clocks{0};
    const std::string name =
        "/sim_board_clock_" + std::to_string(getpid()) + "_" + std::to_string(clocks++);
    sem_t* lock = sem_open((name + "_sem").c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (lock == SEM_FAILED) {
        throw failure("sem_open " + name + "_sem");
    }
    sem_close(lock);
    sem_name_ = name + "_sem";
    int record = shm_open((name + "_shm").c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (record < 0) {
        const int error_number = errno; // before the clean-up sets its own
        remove();
        throw failure("shm_open " + name + "_shm", error_number);
    }
    shm_name_ = name + "_shm";
    // Zeros, and more room than the record needs.
    const bool sized = ftruncate(record, 4096) == 0;
    close(record);
    char dir[] = "/tmp/sim_board_clockXXXXXX";
    if (!sized || mkdtemp(dir) == nullptr) {
        const int error_number = errno; // before the clean-up sets its own
        remove();
        throw failure(sized ? "mkdtemp" : "ftruncate " + shm_name_, error_number);
    }
    dir_ = dir;
    path_ = dir_ + "/offset";
    set_offset(std::chrono::milliseconds(0));
}

Realtime_clock::~Realtime_clock()
{
    remove();
}

void Realtime_clock::remove()
{
    if (!path_.empty()) {
        unlink(path_.c_str());
        unlink((path_ + ".next").c_str());
        rmdir(dir_.c_str());
    }
    if (!shm_name_.empty()) {
        shm_unlink(shm_name_.c_str());
    }
    if (!sem_name_.empty()) {
        sem_unlink(sem_name_.c_str());
    }
}

bool Realtime_clock::available()
{
    return !faketime_library().empty();
}

std::vector<std::string> Realtime_clock::environment() const
{
    // Without the cache the file is read again at every reading, a few microseconds each.
    // Setting a clock moves the realtime clock only, never the monotonic one.
    return {sim_board::preload_assignment(faketime_library()), "FAKETIME_TIMESTAMP_FILE=" + path_,
            "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "FAKETIME_SHARED=" + sem_name_ + " " + shm_name_};
}

void Realtime_clock::set_offset(std::chrono::milliseconds offset)
{
    // Seconds with a fraction, such as "-1.500"; the program reads them in the C locale.
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%+.3f\n", static_cast<double>(offset.count()) / 1000.0);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) {
        throw std::runtime_error("clock offset out of range");
    }
    // Written aside, then renamed over: a reading never sees a half-written file.
    const std::string next = path_ + ".next";
    {
        std::ofstream out(next, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + next);
        }
    }
    if (std::rename(next.c_str(), path_.c_str()) != 0) {
        throw failure("rename " + next);
    }
}

} // namespace test_support

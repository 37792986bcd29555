#include "Realtime_clock.h"

#include "Settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim_board {

Realtime_clock::Realtime_clock()
{
    if (!available()) {
        throw std::runtime_error("libfaketime not found (Debian: faketime)");
    }
    // libfaketime lets FAKETIME override the offset file: a stray one would hide every move.
    if (std::getenv("FAKETIME") != nullptr) {
        throw std::runtime_error("FAKETIME is set here; unset it to control the clock");
    }
    char dir[] = "/tmp/sim_board_clockXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = dir;
    path_ = dir_ + "/offset";
    set_offset(std::chrono::milliseconds(0));
}

Realtime_clock::~Realtime_clock()
{
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

bool Realtime_clock::available()
{
    return !faketime_library().empty();
}

std::vector<std::string> Realtime_clock::environment() const
{
    // Without the cache the file is read again at every reading, a few microseconds each.
    // Setting a clock moves the realtime clock only, never the monotonic one.
    return {preload_assignment(faketime_library()), "FAKETIME_TIMESTAMP_FILE=" + path_,
            "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
}

void Realtime_clock::set_offset(std::chrono::milliseconds offset)
{
    // Seconds with a fraction, such as "-1.500"; the program reads them in the C locale.
    char text[32];
    std::snprintf(text, sizeof text, "%+.3f\n", static_cast<double>(offset.count()) / 1000.0);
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
        throw std::runtime_error("rename " + next + ": " + std::strerror(errno));
    }
}

} // namespace sim_board

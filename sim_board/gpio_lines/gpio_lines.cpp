// The line library of the simulated board's GPIO chips, preloaded into a program before
// umockdev's library: a line request that a simulated chip granted gets a descriptor of
// its own (Gpio_line_claim.h). Nothing else is changed: every ioctl goes on to umockdev
// as the program made it, and a descriptor that is not a simulated chip's is left alone.
//
// It also lets the program list the testbed's /dev with scandir and resolve the testbed's
// /sys with realpath, which umockdev does not reach (the C library opens the folder and
// reads the links itself), so that tools that look for every /dev/gpiochipN find the
// simulated ones, and libgpiod 2 finds each on the GPIO bus (/sys/dev/char/M:N/subsystem).
// This library defines the C library's own realpath, which the fortified inline one of
// <stdlib.h> would stand in the way of.
#undef _FORTIFY_SOURCE

#include "Gpio_line_claim.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);
using Open = int (*)(const char*, int, ...);

// The line descriptors this library made, to release each as it is closed; descriptors
// past the table are released when umockdev sees them closed.
constexpr int tracked_lines = 4096;
bool line_descriptor[tracked_lines];

// umockdev's ioctl, the next one after this library.
Ioctl next_ioctl()
{
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

// The testbed's folder; nullptr when the program runs without one.
const char* testbed()
{
    const char* root = std::getenv("UMOCKDEV_DIR");
    return root != nullptr && *root != '\0' ? root : nullptr;
}

// The /dev path that chip_fd is open on, as the program named it: its file in the
// testbed without the testbed's folder. False when it is not a node of the testbed.
bool chip_path(int chip_fd, char* path, std::size_t size)
{
    const char* root = testbed();
    if (root == nullptr) {
        return false;
    }
    char link[64];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", chip_fd);
    char target[4096];
    // The system call itself: umockdev's readlink would look for /proc in the testbed.
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    const std::size_t len = std::strlen(root);
    if (std::strncmp(target, root, len) != 0 || std::strncmp(target + len, "/dev/", 5) != 0) {
        return false;
    }
    // A path too long for the buffer is no node of the testbed's either.
    return std::snprintf(path, size, "%s", target + len) < static_cast<int>(size);
}

// The line request granted on chip_fd with the token in fd: its own descriptor, claimed,
// put in fd. On failure the chip drops the request, and -1 with the reason in errno.
int take_line(int chip_fd, __s32& fd)
{
    const __u32 id = sim_board::gpio_line_request_id(fd);
    char path[4096];
    int line_fd = -1;
    int error_number = ENODEV;
    if (chip_path(chip_fd, path, sizeof path)) {
        // umockdev's open, past any other library preloaded before this one.
        static const auto next_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
        line_fd = next_open(path, O_RDWR | O_CLOEXEC);
        error_number = errno;
    }
    const sim_board::Gpio_line_claim claim{.id = id, .pid = getpid()};
    if (line_fd >= 0 && next_ioctl()(line_fd, sim_board::gpio_claim_line, &claim) == 0) {
        fd = line_fd;
        if (line_fd < tracked_lines) {
            line_descriptor[line_fd] = true;
        }
        return 0;
    }
    if (line_fd >= 0) {
        error_number = errno;
        close(line_fd);
    }
    next_ioctl()(chip_fd, sim_board::gpio_drop_line, &id);
    errno = error_number;
    return -1;
}

// The fd field of a granted line request, nullptr for any other request.
__s32* granted_fd(unsigned long request, void* arg)
{
    switch (request) {
    case GPIO_V2_GET_LINE_IOCTL:
        return &static_cast<gpio_v2_line_request*>(arg)->fd;
    case GPIO_GET_LINEHANDLE_IOCTL:
        return &static_cast<gpiohandle_request*>(arg)->fd;
    case GPIO_GET_LINEEVENT_IOCTL:
        return &static_cast<gpioevent_request*>(arg)->fd;
    default:
        return nullptr;
    }
}

// The folder scandir lists for dir: the testbed's /dev for /dev (libgpiod 2 asks for
// "/dev/"), written into folder.
const char* listed(const char* dir, char* folder, std::size_t size)
{
    const char* root = testbed();
    if (root == nullptr || (std::strcmp(dir, "/dev") != 0 && std::strcmp(dir, "/dev/") != 0)) {
        return dir;
    }
    return std::snprintf(folder, size, "%s/dev", root) < static_cast<int>(size) ? folder : dir;
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int result = next_ioctl()(fd, request, arg);
    __s32* line = result == 0 && arg != nullptr ? granted_fd(request, arg) : nullptr;
    if (line != nullptr && sim_board::is_gpio_line_token(*line)) {
        return take_line(fd, *line);
    }
    return result;
}

int close(int fd)
{
    using Close = int (*)(int);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && fd < tracked_lines && line_descriptor[fd]) {
        line_descriptor[fd] = false;
        next_ioctl()(fd, sim_board::gpio_release_line);
    }
    return next(fd);
}

// scandir of /dev lists the testbed's /dev, as opendir does under umockdev.
using Filter = int (*)(const dirent*);
using Compare = int (*)(const dirent**, const dirent**);
using Filter64 = int (*)(const dirent64*);
using Compare64 = int (*)(const dirent64**, const dirent64**);

// The C library names its parameters with reserved names, which no definition may use.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int scandir(const char* dir, dirent*** names, Filter filter, Compare compare)
{
    using Scandir = int (*)(const char*, dirent***, Filter, Compare);
    static const auto next = reinterpret_cast<Scandir>(dlsym(RTLD_NEXT, "scandir"));
    char folder[4096];
    return next(listed(dir, folder, sizeof folder), names, filter, compare);
}

// The C library names its parameters with reserved names, which no definition may use.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
int scandir64(const char* dir, dirent64*** names, Filter64 filter, Compare64 compare)
{
    using Scandir64 = int (*)(const char*, dirent64***, Filter64, Compare64);
    static const auto next = reinterpret_cast<Scandir64>(dlsym(RTLD_NEXT, "scandir64"));
    char folder[4096];
    return next(listed(dir, folder, sizeof folder), names, filter, compare);
}

// realpath of a path under /sys resolves it in the testbed's /sys, and answers without the
// testbed's folder, as the path would read on a board.
// The C library names its parameters with reserved names, which no definition may use.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
char* realpath(const char* path, char* resolved) noexcept
{
    using Realpath = char* (*)(const char*, char*);
    static const auto next = reinterpret_cast<Realpath>(dlsym(RTLD_NEXT, "realpath"));
    const char* root = testbed();
    if (root == nullptr || path == nullptr || std::strncmp(path, "/sys/", 5) != 0) {
        return next(path, resolved);
    }
    char in_testbed[4096];
    if (std::snprintf(in_testbed, sizeof in_testbed, "%s%s", root, path) >=
        static_cast<int>(sizeof in_testbed)) {
        return next(path, resolved);
    }
    char* found = next(in_testbed, resolved);
    const std::size_t len = std::strlen(root);
    if (found != nullptr && std::strncmp(found, root, len) == 0 && found[len] == '/') {
        std::memmove(found, found + len, std::strlen(found + len) + 1);
    }
    return found;
}

} // extern "C"

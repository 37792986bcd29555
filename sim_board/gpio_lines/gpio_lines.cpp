// The line library of the simulated board's GPIO chips, preloaded into a program before
// the board's files (fortified_io/) and umockdev's library: a line request that a
// simulated chip granted gets a descriptor of its own (Gpio_line_claim.h), a new open file
// of the chip's node (Board_file.h), which the kernel keeps as it keeps any (dup, fork,
// exec, close). Every ioctl goes on to the board's files as the program made it, and a
// descriptor that is not a simulated chip's is left alone.
//
// A line is released when the last descriptor of its request goes: the chips see the
// request's connection end. So that a request made just after the last close finds the
// line free, as on the kernel, this library releases a line itself as the program closes
// the last descriptor of it (close, dup2 or dup3 over it, close_range) or ends, while the
// request is this process's alone; once the process has forked, the line is shared and
// the end of the connection releases it.
//
// It also lets the program list the testbed's /dev with scandir and resolve the testbed's
// /sys with realpath, which umockdev does not reach (the C library opens the folder and
// reads the links itself), so that tools that look for every /dev/gpiochipN find the
// simulated ones, and libgpiod 2 finds each on the GPIO bus (/sys/dev/char/M:N/subsystem).
// This library defines the C library's own realpath, which the fortified inline one of
// <stdlib.h> would stand in the way of.
#undef _FORTIFY_SOURCE

#include "Board_file.h"
#include "Gpio_line_claim.h"
#include "Line_events.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/gpio.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);
using Open = int (*)(const char*, int, ...);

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

// The /dev path of the chip that chip_fd is open on; false when it is no board node.
bool chip_path(int chip_fd, char* path, std::size_t size)
{
    sim_board::board_file::Open_file file;
    return testbed() != nullptr && sim_board::board_file::recognise(chip_fd, file) &&
           std::snprintf(path, size, "%s", file.node) < static_cast<int>(size);
}

// ---- The lines this process releases itself ------------------------------------------

using sim_board::board_file::Open_file;

// The open files of the line requests this process made and has not shared by a fork,
// by their names' ids (Board_file.h).
pthread_mutex_t tracked_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::vector<char>>* tracked = nullptr;

bool is_tracked(const char* id)
{
    if (tracked == nullptr) {
        return false;
    }
    return std::any_of(tracked->begin(), tracked->end(), [id](const std::vector<char>& entry) {
        return std::strcmp(entry.data(), id) == 0;
    });
}

void untrack(const char* id)
{
    if (tracked != nullptr) {
        std::erase_if(*tracked,
                      [id](const std::vector<char>& e) { return std::strcmp(e.data(), id) == 0; });
    }
}

void track(int line_fd)
{
    Open_file file;
    if (!sim_board::board_file::recognise(line_fd, file)) {
        return;
    }
    pthread_mutex_lock(&tracked_lock);
    if (tracked == nullptr) {
        tracked = new std::vector<std::vector<char>>;
    }
    tracked->emplace_back(file.id, file.id + std::strlen(file.id) + 1);
    pthread_mutex_unlock(&tracked_lock);
}

// After a fork both processes hold the lines: the end of their connections releases them.
void forget_all()
{
    if (tracked != nullptr) {
        tracked->clear();
    }
}

// Calls each(fd, file) for every board descriptor of this process, until it returns false.
template <typename Each> void for_each_board_descriptor(Each each)
{
    const auto dir = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir < 0) {
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            Open_file file;
            if (end != entry->d_name && *end == '\0' && fd != dir &&
                sim_board::board_file::recognise(static_cast<int>(fd), file) &&
                !each(static_cast<int>(fd), file)) {
                syscall(SYS_close, dir);
                return;
            }
        }
    }
    syscall(SYS_close, dir);
}

// Whether the board descriptors of this process that `closing` tells apart are the last of
// the open file id: none other holds it.
template <typename Closing> bool last_of(const char* id, Closing closing)
{
    bool other = false;
    for_each_board_descriptor([&](int fd, const Open_file& file) {
        other = !closing(fd) && std::strcmp(file.id, id) == 0;
        return !other;
    });
    return !other;
}

void release(int fd)
{
    sim_board::line_events::drop(fd);
    next_ioctl()(fd, sim_board::gpio_release_line);
}

// The tracked lines of which `closing` takes the last descriptors, released, as the
// program is about to close those.
template <typename Closing> void release_closed(Closing closing)
{
    pthread_mutex_lock(&tracked_lock);
    if (tracked != nullptr && !tracked->empty()) {
        for_each_board_descriptor([&](int fd, const Open_file& file) {
            if (closing(fd) && is_tracked(file.id) && last_of(file.id, closing)) {
                release(fd);
                untrack(file.id);
            }
            return true;
        });
    }
    pthread_mutex_unlock(&tracked_lock);
}

// Only the one descriptor fd is closed: the quick way, without the whole list when fd is
// no tracked line.
void release_if_last(int fd)
{
    pthread_mutex_lock(&tracked_lock);
    Open_file file;
    if (tracked != nullptr && !tracked->empty() && sim_board::board_file::recognise(fd, file) &&
        is_tracked(file.id) && last_of(file.id, [fd](int other) { return other == fd; })) {
        release(fd);
        untrack(file.id);
    }
    pthread_mutex_unlock(&tracked_lock);
}

[[gnu::constructor]] void watch_forks()
{
    pthread_atfork([] { pthread_mutex_lock(&tracked_lock); },
                   [] {
                       forget_all();
                       pthread_mutex_unlock(&tracked_lock);
                   },
                   [] {
                       forget_all();
                       pthread_mutex_unlock(&tracked_lock);
                   });
}

// The program ends: its own lines released now, as its descriptors close.
[[gnu::destructor]] void release_at_end()
{
    release_closed([](int) { return true; });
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
    // No pid: the request's connection lasts exactly as long as its open file.
    const sim_board::Gpio_line_claim claim{.id = id, .pid = 0};
    if (line_fd >= 0 && next_ioctl()(line_fd, sim_board::gpio_claim_line, &claim) == 0) {
        sim_board::line_events::take(line_fd);
        fd = line_fd;
        track(line_fd);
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
    // 32 bits, as the kernel takes it (a caller may hand it over sign-extended).
    const unsigned long kernel_request = static_cast<unsigned int>(request);
    const int result = next_ioctl()(fd, kernel_request, arg);
    __s32* line = result == 0 && arg != nullptr ? granted_fd(kernel_request, arg) : nullptr;
    if (line != nullptr && sim_board::is_gpio_line_token(*line)) {
        return take_line(fd, *line);
    }
    // A chip's descriptor that watches a line reads the changes from now on.
    if (result == 0 && (kernel_request == GPIO_V2_GET_LINEINFO_WATCH_IOCTL ||
                        kernel_request == GPIO_GET_LINEINFO_WATCH_IOCTL)) {
        sim_board::line_events::take(fd);
    }
    return result;
}

int close(int fd)
{
    using Close = int (*)(int);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    release_if_last(fd);
    return next(fd);
}

// dup2 and dup3 close their new descriptor first.
int dup2(int fd, int fd2) noexcept
{
    using Dup2 = int (*)(int, int);
    static const auto next = reinterpret_cast<Dup2>(dlsym(RTLD_NEXT, "dup2"));
    if (fd != fd2 && fcntl(fd, F_GETFD) >= 0) {
        release_if_last(fd2);
    }
    return next(fd, fd2);
}

int dup3(int fd, int fd2, int flags) noexcept
{
    using Dup3 = int (*)(int, int, int);
    static const auto next = reinterpret_cast<Dup3>(dlsym(RTLD_NEXT, "dup3"));
    if (fd != fd2 && fcntl(fd, F_GETFD) >= 0) {
        release_if_last(fd2);
    }
    return next(fd, fd2, flags);
}

int close_range(unsigned int fd, unsigned int max_fd, int flags) noexcept
{
    using Close_range = int (*)(unsigned int, unsigned int, int);
    static const auto next = reinterpret_cast<Close_range>(dlsym(RTLD_NEXT, "close_range"));
    if ((static_cast<unsigned int>(flags) & CLOSE_RANGE_CLOEXEC) == 0) {
        release_closed([fd, max_fd](int open_fd) {
            return static_cast<unsigned int>(open_fd) >= fd &&
                   static_cast<unsigned int>(open_fd) <= max_fd;
        });
    }
    return next(fd, max_fd, flags);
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

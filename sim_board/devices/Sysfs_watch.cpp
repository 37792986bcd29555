#include "Sysfs_watch.h"

#include <umockdev.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sim_board {
namespace {

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

Sysfs_watch::Sysfs_watch(UMockdevTestbed* testbed)
{
    char* root = umockdev_testbed_get_root_dir(testbed);
    root_ = root;
    g_free(root);
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        throw failure("the board cannot watch its sysfs (inotify)");
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        const int error = errno;
        close(inotify_);
        errno = error;
        throw failure("the board cannot watch its sysfs (eventfd)");
    }
    thread_ = std::thread([this] { run(); });
}

Sysfs_watch::~Sysfs_watch()
{
    // An eventfd takes a write of 1 whatever its count: only a signal can come between.
    const std::uint64_t one = 1;
    while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    // A catch_up() under way on another thread ends before the watch does.
    const std::lock_guard<std::mutex> hold(lock_);
    close(stop_);
    close(inotify_);
}

std::string Sysfs_watch::file(const std::string& path) const
{
    return root_ + path;
}

void Sysfs_watch::watch(const std::string& path, Sysfs_written written, const std::string& contents)
{
    const std::filesystem::path at = file(path);
    std::error_code error;
    std::filesystem::create_directories(at.parent_path(), error);
    if (!std::filesystem::exists(at)) {
        std::ofstream(at) << contents;
    }
    const int wd = inotify_add_watch(inotify_, at.c_str(), IN_CLOSE_WRITE);
    if (wd < 0) {
        throw failure("the board cannot watch " + path);
    }
    const std::lock_guard<std::mutex> hold(lock_);
    watched_[wd] = {path, std::move(written)};
}

void Sysfs_watch::catch_up()
{
    const std::lock_guard<std::mutex> hold(lock_);
    drain();
}

bool Sysfs_watch::drain()
{
    // Events as the kernel queues them, each whole in one read.
    alignas(inotify_event) std::array<char, 4096> events{};
    for (;;) {
        const ssize_t got = read(inotify_, events.data(), events.size());
        if (got <= 0) {
            return got < 0 && (errno == EAGAIN || errno == EINTR);
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::memcpy(&event, events.data() + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            const auto watched = watched_.find(event.wd);
            if (watched == watched_.end() || (event.mask & IN_CLOSE_WRITE) == 0) {
                continue;
            }
            std::ifstream in(file(watched->second.first));
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            // Empty: a later open has cut it already, and its own close is still to come.
            if (!text.empty()) {
                watched->second.second(text);
            }
        }
    }
}

void Sysfs_watch::run()
{
    std::array<pollfd, 2> waits{{{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}}};
    for (;;) {
        if (poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            return;
        }
        const std::lock_guard<std::mutex> hold(lock_);
        if (!drain()) {
            return;
        }
    }
}

} // namespace sim_board

// The simulated chips' events through a pipe of the program's (Line_events.h).
#undef _FORTIFY_SOURCE

#include "Line_events.h"

#include "Board_file.h"
#include "Gpio_line_claim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

using sim_board::board_file::Open_file;

// The open files whose events come through a pipe, by their ids (Board_file.h), and the
// read end of each.
struct Events {
    char id[40] = {};
    int pipe = -1;
};
constexpr int most = 256;
Events events[most];
int used = 0; // entries in use, so that a program with none pays nothing
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// The read end for fd's open file, -1 when it has none.
int pipe_of(int fd)
{
    if (__atomic_load_n(&used, __ATOMIC_ACQUIRE) == 0) {
        return -1;
    }
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        return -1;
    }
    int pipe = -1;
    pthread_mutex_lock(&lock);
    for (const Events& entry : events) {
        if (entry.pipe >= 0 && std::strcmp(entry.id, file.id) == 0) {
            pipe = entry.pipe;
        }
    }
    pthread_mutex_unlock(&lock);
    return pipe;
}

using Ioctl = int (*)(int, unsigned long, ...);

Ioctl next_ioctl()
{
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

// poll's entries with each board descriptor's pipe in its place.
template <typename Poll> int poll_pipes(pollfd* fds, nfds_t count, Poll poll_them)
{
    if (__atomic_load_n(&used, __ATOMIC_ACQUIRE) == 0 || count > 1024) {
        return poll_them(fds);
    }
    pollfd instead[1024];
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
        instead[i] = fds[i];
        if (const int pipe = fds[i].fd >= 0 ? pipe_of(fds[i].fd) : -1; pipe >= 0) {
            instead[i].fd = pipe;
            any = true;
        }
    }
    if (!any) {
        return poll_them(fds);
    }
    const int result = poll_them(instead);
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = instead[i].revents;
    }
    return result;
}

// select's sets with each board descriptor's pipe in its place among the descriptors to
// read (its events come there; the others are the descriptors' own), and back: a ready
// pipe is its descriptor ready. The count is of the descriptors ready, as select's.
template <typename Select>
int select_pipes(int count, fd_set* reading, fd_set* writing, fd_set* failing, Select select_them)
{
    if (__atomic_load_n(&used, __ATOMIC_ACQUIRE) == 0 || reading == nullptr || count <= 0 ||
        count > FD_SETSIZE) {
        return select_them(count, reading, writing, failing);
    }
    int pipes[FD_SETSIZE];
    bool any = false;
    fd_set instead;
    FD_ZERO(&instead);
    int highest = count;
    for (int fd = 0; fd < count; ++fd) {
        pipes[fd] = FD_ISSET(fd, reading) ? pipe_of(fd) : -1;
        if (pipes[fd] >= 0 && pipes[fd] < FD_SETSIZE) {
            FD_SET(pipes[fd], &instead);
            highest = std::max(highest, pipes[fd] + 1);
            any = true;
        } else if (FD_ISSET(fd, reading)) {
            pipes[fd] = -1;
            FD_SET(fd, &instead);
        }
    }
    if (!any) {
        return select_them(count, reading, writing, failing);
    }
    const int result = select_them(highest, &instead, writing, failing);
    if (result < 0) {
        return result;
    }
    int ready = 0;
    for (int fd = 0; fd < count; ++fd) {
        if (!FD_ISSET(fd, reading)) {
            continue;
        }
        const int watched = pipes[fd] >= 0 ? pipes[fd] : fd;
        if (FD_ISSET(watched, &instead)) {
            ++ready;
        } else {
            FD_CLR(fd, reading);
        }
    }
    for (int fd = 0; fd < count; ++fd) {
        ready += (writing != nullptr && FD_ISSET(fd, writing) ? 1 : 0) +
                 (failing != nullptr && FD_ISSET(fd, failing) ? 1 : 0);
    }
    return ready;
}

// A read of the pipe as the descriptor reads: without waiting when the program made the
// descriptor non-blocking.
ssize_t read_pipe(int fd, int pipe, void* buffer, size_t count)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        pollfd ready{.fd = pipe, .events = POLLIN, .revents = 0};
        timespec now{};
        if (syscall(SYS_ppoll, &ready, 1, &now, nullptr, 0) == 0) {
            errno = EAGAIN;
            return -1;
        }
    }
    return syscall(SYS_read, pipe, buffer, count);
}

} // namespace

void sim_board::line_events::take(int fd)
{
    Open_file file;
    if (!board_file::recognise(fd, file) || pipe_of(fd) >= 0) {
        return;
    }
    const int error_number = errno;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        errno = error_number;
        return;
    }
    const Gpio_event_pipe handed{.pid = getpid(), .fd = ends[1]};
    bool kept = false;
    if (next_ioctl()(fd, gpio_event_pipe, &handed) == 0) {
        pthread_mutex_lock(&lock);
        Events* free_entry = std::find_if(std::begin(events), std::end(events),
                                          [](const Events& entry) { return entry.pipe < 0; });
        if (free_entry != std::end(events)) {
            std::strcpy(free_entry->id, file.id);
            free_entry->pipe = ends[0];
            __atomic_add_fetch(&used, 1, __ATOMIC_RELEASE);
            kept = true;
        }
        pthread_mutex_unlock(&lock);
    }
    syscall(SYS_close, ends[1]);
    if (!kept) {
        syscall(SYS_close, ends[0]);
    }
    errno = error_number;
}

void sim_board::line_events::drop(int fd)
{
    Open_file file;
    if (__atomic_load_n(&used, __ATOMIC_ACQUIRE) == 0 || !board_file::recognise(fd, file)) {
        return;
    }
    pthread_mutex_lock(&lock);
    for (Events& entry : events) {
        if (entry.pipe >= 0 && std::strcmp(entry.id, file.id) == 0) {
            syscall(SYS_close, entry.pipe);
            entry.pipe = -1;
            __atomic_sub_fetch(&used, 1, __ATOMIC_RELEASE);
        }
    }
    pthread_mutex_unlock(&lock);
}

extern "C" {

// The C library names its parameters with reserved names, which no definition may use;
// its fortified forms have reserved names themselves.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const int pipe = pipe_of(fd);
    return pipe >= 0 ? read_pipe(fd, pipe, buffer, count) : next(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size)
{
    using Read_chk = ssize_t (*)(int, void*, size_t, size_t);
    static const auto next = reinterpret_cast<Read_chk>(dlsym(RTLD_NEXT, "__read_chk"));
    const int pipe = pipe_of(fd);
    return pipe >= 0 && count <= size ? read_pipe(fd, pipe, buffer, count)
                                      : next(fd, buffer, count, size);
}

int poll(pollfd* fds, nfds_t count, int timeout)
{
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    return poll_pipes(fds, count, [&](pollfd* these) { return next(these, count, timeout); });
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t size)
{
    using Poll_chk = int (*)(pollfd*, nfds_t, int, size_t);
    static const auto next = reinterpret_cast<Poll_chk>(dlsym(RTLD_NEXT, "__poll_chk"));
    return poll_pipes(fds, count, [&](pollfd* these) { return next(these, count, timeout, size); });
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
    static const auto next = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
    return poll_pipes(fds, count, [&](pollfd* these) { return next(these, count, timeout, mask); });
}

int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask,
                size_t size)
{
    using Ppoll_chk = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*, size_t);
    static const auto next = reinterpret_cast<Ppoll_chk>(dlsym(RTLD_NEXT, "__ppoll_chk"));
    return poll_pipes(fds, count,
                      [&](pollfd* these) { return next(these, count, timeout, mask, size); });
}

int select(int count, fd_set* reading, fd_set* writing, fd_set* failing, timeval* timeout)
{
    using Select = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
    static const auto next = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "select"));
    return select_pipes(
        count, reading, writing, failing,
        [&](int n, fd_set* r, fd_set* w, fd_set* f) { return next(n, r, w, f, timeout); });
}

int pselect(int count, fd_set* reading, fd_set* writing, fd_set* failing, const timespec* timeout,
            const sigset_t* mask)
{
    using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
    static const auto next = reinterpret_cast<Pselect>(dlsym(RTLD_NEXT, "pselect"));
    return select_pipes(
        count, reading, writing, failing,
        [&](int n, fd_set* r, fd_set* w, fd_set* f) { return next(n, r, w, f, timeout, mask); });
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

} // extern "C"

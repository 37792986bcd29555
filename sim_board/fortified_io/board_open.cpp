// The opening of a board node, and what the program learns of the open file: the node as
// a character device (fstat, fstatat and statx of the descriptor), its path (readlink of
// /proc/self/fd/N), its access mode (F_GETFL). Open file and descriptor as Board_file.h makes them;
// lseek (ESPIPE), pread (ESPIPE) and mmap (ENODEV) of such a descriptor are the kernel's own
// answers for it, as spidev's and the GPIO chips' are.
#undef _FORTIFY_SOURCE

#include "Board_file.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using sim_board::board_file::Open_file;

constexpr int not_a_node = -2;

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The testbed's folder; nullptr when the program runs without one.
const char* testbed()
{
    const char* root = std::getenv("UMOCKDEV_DIR");
    return root != nullptr && *root != '\0' ? root : nullptr;
}

// The node's /dev path for path as the program named it (relative to the current folder,
// which umockdev puts in the testbed when the program changes into /dev); false when it
// names nothing under /dev.
bool node_of(const char* root, const char* path, char* node, std::size_t size)
{
    if (path[0] == '/') {
        return std::strncmp(path, "/dev/", 5) == 0 &&
               std::snprintf(node, size, "%s", path) < static_cast<int>(size);
    }
    char folder[4096];
    if (syscall(SYS_getcwd, folder, sizeof folder) < 0) {
        return false;
    }
    const std::size_t length = std::strlen(root);
    const char* in_board = std::strncmp(folder, root, length) == 0 ? folder + length : folder;
    if (std::strcmp(in_board, "/dev") != 0 && std::strncmp(in_board, "/dev/", 5) != 0) {
        return false;
    }
    return std::snprintf(node, size, "%s/%s", in_board, path) < static_cast<int>(size);
}

// Binds socket to a name of its own that says what the open file is (Board_file.h).
bool name_open_file(int socket, int access, const char* node)
{
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length =
            std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1U, "%s%c:%s:%ld.%u",
                          sim_board::board_file::prefix, sim_board::board_file::mode_letter(access),
                          node, static_cast<long>(getpid()), count.fetch_add(1));
        if (length < 0 || length >= static_cast<int>(sizeof address.sun_path) - 1) {
            errno = ENAMETOOLONG;
            return false;
        }
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1U +
                                                 static_cast<std::size_t>(length));
        if (syscall(SYS_bind, socket, &address, size) == 0) {
            return true;
        }
        if (errno != EADDRINUSE) {
            return false;
        }
    }
    return false;
}

// A descriptor of a new open file of the board node path names, or not_a_node when path
// is no board node (the next library opens it, as before); -1 with errno when it is one
// and cannot be opened.
int open_node(const char* path, int flags)
{
    const char* root = testbed();
    char node[64];
    if (root == nullptr || path == nullptr || (flags & (O_PATH | O_DIRECTORY)) != 0 ||
        !node_of(root, path, node, sizeof node)) {
        return not_a_node;
    }
    // The node itself (gone while its device is unbound: the next library finds none
    // either), and its handler's socket.
    char in_testbed[4096];
    sockaddr_un handler{};
    handler.sun_family = AF_UNIX;
    if (std::snprintf(in_testbed, sizeof in_testbed, "%s%s", root, node) >=
            static_cast<int>(sizeof in_testbed) ||
        syscall(SYS_faccessat, AT_FDCWD, in_testbed, F_OK) != 0 ||
        std::snprintf(handler.sun_path, sizeof handler.sun_path, "%s/ioctl%s", root, node) >=
            static_cast<int>(sizeof handler.sun_path) ||
        syscall(SYS_faccessat, AT_FDCWD, handler.sun_path, F_OK) != 0) {
        return not_a_node;
    }
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        errno = EEXIST;
        return -1;
    }
    const int access = (flags & O_ACCMODE) == O_ACCMODE ? O_RDWR : flags & O_ACCMODE;
    const int type = SOCK_STREAM | ((flags & O_CLOEXEC) != 0 ? SOCK_CLOEXEC : 0) |
                     ((flags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0);
    const auto fd = static_cast<int>(syscall(SYS_socket, AF_UNIX, type, 0));
    if (fd < 0) {
        return -1;
    }
    bool connected = name_open_file(fd, access, node);
    while (connected && syscall(SYS_connect, fd, &handler, sizeof handler) != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) {
            // A non-blocking open: the handler has not taken it yet.
            continue;
        }
        if (errno != EINTR) {
            connected = false;
        }
    }
    if (!connected) {
        const int error_number = errno == ENAMETOOLONG ? ENAMETOOLONG : ENXIO;
        syscall(SYS_close, fd);
        errno = error_number;
        return -1;
    }
    return fd;
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The node of a board descriptor, as stat of its path gives it (umockdev makes it a
// character device with the node's numbers), as the kernel shows a device's open file:
// size 0. False when fd is no board descriptor.
bool stat_open_file(int fd, struct stat* status)
{
    Open_file file;
    if (!sim_board::board_file::recognise(fd, file)) {
        return false;
    }
    using Stat = int (*)(const char*, struct stat*);
    static const auto stat_path = next<Stat>("stat");
    if (stat_path == nullptr || stat_path(file.node, status) != 0) {
        *status = {};
        status->st_mode = S_IFCHR | 0660;
    }
    status->st_mode = (status->st_mode & ~static_cast<mode_t>(S_IFMT)) | S_IFCHR;
    status->st_size = 0;
    status->st_blocks = 0;
    status->st_blksize = 4096;
    return true;
}

// For a link of this process's descriptors (/proc/self/fd/N, /proc/thread-self/fd/N,
// /proc/PID/fd/N) that is a board descriptor: its node's path, as the kernel links an open
// file to its path, in buf (no terminating zero, as readlink gives it) and its length;
// not_a_node for any other path.
long board_link(const char* path, char* buf, std::size_t size)
{
    char own[32];
    (void)std::snprintf(own, sizeof own, "/proc/%ld/fd/", static_cast<long>(getpid()));
    const char* number = nullptr;
    for (const char* prefix :
         {"/proc/self/fd/", "/proc/thread-self/fd/", static_cast<const char*>(own)}) {
        if (path != nullptr && std::strncmp(path, prefix, std::strlen(prefix)) == 0) {
            number = path + std::strlen(prefix);
        }
    }
    char* end = nullptr;
    const long fd = number != nullptr ? std::strtol(number, &end, 10) : -1;
    Open_file file;
    if (fd < 0 || end == number || *end != '\0' ||
        !sim_board::board_file::recognise(static_cast<int>(fd), file)) {
        return not_a_node;
    }
    const std::size_t length = std::min(std::strlen(file.node), size);
    std::memcpy(buf, file.node, length);
    return static_cast<long>(length);
}

bool absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

bool empty(const char* path)
{
    return path != nullptr && *path == '\0';
}

} // namespace

extern "C" {

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
// The open calls, each trying the board first, then the next library's.
#define BOARD_OPEN(name)                                                                           \
    int name(const char* file, int oflag, ...)                                                     \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, oflag);                                                                \
        const mode_t mode = mode_argument(oflag, arguments);                                       \
        va_end(arguments);                                                                         \
        const int opened = open_node(file, oflag);                                                 \
        using Open = int (*)(const char*, int, ...);                                               \
        static const auto following = next<Open>(#name);                                           \
        return opened != not_a_node ? opened : following(file, oflag, mode);                       \
    }
#define BOARD_OPENAT(name)                                                                         \
    int name(int fd, const char* file, int oflag, ...)                                             \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, oflag);                                                                \
        const mode_t mode = mode_argument(oflag, arguments);                                       \
        va_end(arguments);                                                                         \
        const bool plain = fd == AT_FDCWD || absolute(file);                                       \
        const int opened = plain ? open_node(file, oflag) : not_a_node;                            \
        using Openat = int (*)(int, const char*, int, ...);                                        \
        static const auto following = next<Openat>(#name);                                         \
        return opened != not_a_node ? opened : following(fd, file, oflag, mode);                   \
    }
#define BOARD_OPEN_2(name, plain_name)                                                             \
    int name(const char* file, int oflag)                                                          \
    {                                                                                              \
        const int opened = open_node(file, oflag);                                                 \
        using Open = int (*)(const char*, int, ...);                                               \
        static const auto following = next<Open>(#plain_name);                                     \
        return opened != not_a_node ? opened : following(file, oflag);                             \
    }

int __open_2(const char* file, int oflag);
int __open64_2(const char* file, int oflag);

BOARD_OPEN(open)
BOARD_OPEN(open64)
BOARD_OPENAT(openat)
BOARD_OPENAT(openat64)
BOARD_OPEN_2(__open_2, open)
BOARD_OPEN_2(__open64_2, open64)

int fstat(int fd, struct stat* buf) noexcept
{
    using Fstat = int (*)(int, struct stat*);
    static const auto following = next<Fstat>("fstat");
    return stat_open_file(fd, buf) ? 0 : following(fd, buf);
}

static_assert(sizeof(struct stat) == sizeof(struct stat64), "one layout for both");

int fstat64(int fd, struct stat64* buf) noexcept
{
    using Fstat = int (*)(int, struct stat64*);
    static const auto following = next<Fstat>("fstat64");
    return stat_open_file(fd, reinterpret_cast<struct stat*>(buf)) ? 0 : following(fd, buf);
}

int fstatat(int fd, const char* file, struct stat* buf, int flag) noexcept
{
    using Fstatat = int (*)(int, const char*, struct stat*, int);
    static const auto following = next<Fstatat>("fstatat");
    return (flag & AT_EMPTY_PATH) != 0 && empty(file) && stat_open_file(fd, buf)
               ? 0
               : following(fd, file, buf, flag);
}

int fstatat64(int fd, const char* file, struct stat64* buf, int flag) noexcept
{
    using Fstatat = int (*)(int, const char*, struct stat64*, int);
    static const auto following = next<Fstatat>("fstatat64");
    return (flag & AT_EMPTY_PATH) != 0 && empty(file) &&
                   stat_open_file(fd, reinterpret_cast<struct stat*>(buf))
               ? 0
               : following(fd, file, buf, flag);
}

// The C library's older entry points, which programs built against older libraries call.
int __fxstat(int version, int fd, struct stat* status);
int __fxstat(int version, int fd, struct stat* status)
{
    using Fxstat = int (*)(int, int, struct stat*);
    static const auto following = next<Fxstat>("__fxstat");
    return stat_open_file(fd, status) ? 0 : following(version, fd, status);
}
int __fxstat64(int version, int fd, struct stat64* status);
int __fxstat64(int version, int fd, struct stat64* status)
{
    using Fxstat = int (*)(int, int, struct stat64*);
    static const auto following = next<Fxstat>("__fxstat64");
    return stat_open_file(fd, reinterpret_cast<struct stat*>(status))
               ? 0
               : following(version, fd, status);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buf) noexcept
{
    using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const auto following = next<Statx>("statx");
    struct stat plain {};
    if ((flags & AT_EMPTY_PATH) == 0 || !empty(path) || !stat_open_file(dirfd, &plain)) {
        return following(dirfd, path, flags, mask, buf);
    }
    *buf = {};
    buf->stx_mask = STATX_BASIC_STATS;
    buf->stx_blksize = static_cast<__u32>(plain.st_blksize);
    buf->stx_nlink = static_cast<__u32>(plain.st_nlink);
    buf->stx_uid = plain.st_uid;
    buf->stx_gid = plain.st_gid;
    buf->stx_mode = static_cast<__u16>(plain.st_mode);
    buf->stx_ino = plain.st_ino;
    buf->stx_atime = {plain.st_atim.tv_sec, static_cast<__u32>(plain.st_atim.tv_nsec), 0};
    buf->stx_mtime = {plain.st_mtim.tv_sec, static_cast<__u32>(plain.st_mtim.tv_nsec), 0};
    buf->stx_ctime = {plain.st_ctim.tv_sec, static_cast<__u32>(plain.st_ctim.tv_nsec), 0};
    buf->stx_rdev_major = major(plain.st_rdev);
    buf->stx_rdev_minor = minor(plain.st_rdev);
    buf->stx_dev_major = major(plain.st_dev);
    buf->stx_dev_minor = minor(plain.st_dev);
    return 0;
}

ssize_t readlink(const char* path, char* buf, std::size_t len) noexcept
{
    using Readlink = ssize_t (*)(const char*, char*, std::size_t);
    static const auto following = next<Readlink>("readlink");
    const long linked = board_link(path, buf, len);
    return linked != not_a_node ? linked : following(path, buf, len);
}

ssize_t readlinkat(int fd, const char* path, char* buf, std::size_t len) noexcept
{
    using Readlinkat = ssize_t (*)(int, const char*, char*, std::size_t);
    static const auto following = next<Readlinkat>("readlinkat");
    const long linked = absolute(path) ? board_link(path, buf, len) : not_a_node;
    return linked != not_a_node ? linked : following(fd, path, buf, len);
}

// F_GETFL of a board descriptor: the access mode it was opened with, not the socket's.
#define BOARD_FCNTL(name)                                                                          \
    int name(int fd, int cmd, ...)                                                                 \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, cmd);                                                                  \
        void* argument = va_arg(arguments, void*);                                                 \
        va_end(arguments);                                                                         \
        using Fcntl = int (*)(int, int, ...);                                                      \
        static const auto following = next<Fcntl>(#name);                                          \
        const int result = following(fd, cmd, argument);                                           \
        Open_file file;                                                                            \
        if (cmd != F_GETFL || result < 0 || !sim_board::board_file::recognise(fd, file)) {         \
            return result;                                                                         \
        }                                                                                          \
        return (result & ~O_ACCMODE) | file.access;                                                \
    }
BOARD_FCNTL(fcntl)
BOARD_FCNTL(fcntl64)
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

} // extern "C"

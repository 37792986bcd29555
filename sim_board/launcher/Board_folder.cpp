#include "Board_folder.h"

#include "Environment.h"

#include <glib.h>

#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim_board {
namespace {

// What the testbed writes into its folder takes a few pages; this much must fit.
constexpr std::size_t board_room = std::size_t{64} * 1024;

// Descriptors the board holds at once (umockdev's testbed, its worker and socket, the
// capture, the stand-in's record, the pipe that starts the program), with room to spare.
constexpr int board_descriptors = 16;

// Address space the board's threads and heap take beyond what the launcher holds at its
// start: stacks for umockdev's worker, GLib's and a capture's follower, and a margin
// (measured: with these, every limit either refuses at once or leaves the board enough).
constexpr std::size_t board_threads = 3;
constexpr std::size_t heap_margin = std::size_t{8} * 1024 * 1024;

// What umockdev adds to the path of the folder it is given for the socket of a device's
// node: its testbed's folder, then ioctl/ and the node's path (/dev/spidev0.0 and
// /dev/gpiochip0 are the longest), and one byte more than the closing zero: measured, a
// path of 106 characters works, one of 107 does not.
constexpr std::size_t testbed_socket_suffix = sizeof "/umockdev.XXXXXX/ioctl/dev/spidev0.0";
constexpr std::size_t socket_path_room = sizeof(sockaddr_un{}.sun_path);

bool fits_the_sockets(const std::string& folder)
{
    return folder.size() + testbed_socket_suffix < socket_path_room;
}

// The board's folder in TMPDIR, and the longest TMPDIR, from the root, where it fits them.
constexpr char folder_name[] = "/sim_board_runXXXXXX";
constexpr std::size_t longest_tmpdir =
    socket_path_room - testbed_socket_suffix - 1 - (sizeof folder_name - 1);

// The folder being used, for GLib's errors; null when there is none.
std::atomic<const char*> current_folder{nullptr};
std::atomic<pid_t> current_program{0};

// Where the folder goes, as the messages name it.
std::string where()
{
    const char* set = std::getenv("TMPDIR");
    const std::string dir = temporary_dir();
    return set != nullptr && *set != '\0' ? "TMPDIR (" + dir + ")" : dir + " (TMPDIR unset)";
}

std::runtime_error in_tmpdir(int error, const std::string& why = "")
{
    return std::runtime_error("cannot make the simulated board in " + where() + ": " +
                              std::strerror(error) + why);
}

// The folder's path from the root: a relative TMPDIR is taken in the current folder, so that
// a program that changes folder still finds the board.
std::string from_the_root(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

std::runtime_error over_limit(int error, const std::string& limit)
{
    return std::runtime_error("cannot make the simulated board: " +
                              std::string(std::strerror(error)) + " (" + limit + ")");
}

int remove_entry(const char* path, const struct stat* /*status*/, int /*type*/, FTW* /*at*/)
{
    // What cannot be removed stays; the rest goes all the same.
    (void)remove(path);
    return 0;
}

void remove_folder(const char* path)
{
    nftw(path, remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// Writes board_room bytes and more into the folder: a disk without that much room fails
// here.
void check_room(const std::string& folder, std::size_t more)
{
    const std::string probe = folder + "/room";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw in_tmpdir(errno);
    }
    const std::vector<char> zeros(board_room + more, 0);
    std::size_t written = 0;
    int error = 0;
    while (written < zeros.size()) {
        const ssize_t now = write(fd, zeros.data() + written, zeros.size() - written);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            error = now < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(now);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    close(fd);
    unlink(probe.c_str());
    if (error == EFBIG) {
        // The process's own limit, not TMPDIR's: the shells count it in blocks of their own
        // size (dash 512 bytes, bash 1024), so it is said in bytes.
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        throw over_limit(error, "a file size limit of " + std::to_string(limit.rlim_cur) +
                                    " bytes, ulimit -f");
    }
    if (error != 0) {
        throw in_tmpdir(error);
    }
}

void check_descriptors()
{
    std::vector<int> held;
    int error = 0;
    while (held.size() < board_descriptors) {
        const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            break;
        }
        held.push_back(fd);
    }
    for (int fd : held) {
        close(fd);
    }
    if (error != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        throw over_limit(error, "ulimit -n " + std::to_string(limit.rlim_cur));
    }
}

void check_memory()
{
    std::size_t stack = 0;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_destroy(&defaults);
    }
    const std::size_t size = board_threads * stack + heap_margin;
    // An anonymous mapping takes -1 for its descriptor, as mmap(2) asks.
    // cppcheck-suppress invalidFunctionArg
    void* reserve = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserve == MAP_FAILED) {
        const int error = errno;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        throw over_limit(error, limit.rlim_cur == RLIM_INFINITY
                                    ? std::string("the memory left")
                                    : "ulimit -v " + std::to_string(limit.rlim_cur / 1024));
    }
    munmap(reserve, size);
}

GLogWriterOutput on_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer /*data*/)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) == 0) {
        return g_log_writer_default(level, fields, count, nullptr);
    }
    const char* message = "an error of GLib's";
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0) {
            message = static_cast<const char*>(fields[i].value);
        }
    }
    std::fprintf(stderr, "sim_board_run: the simulated board failed: %s\n", message);
    if (const pid_t program = current_program.load(); program > 0) {
        kill(program, SIGKILL);
    }
    if (const char* folder = current_folder.load(); folder != nullptr) {
        // Descriptors may be what ran out, and removing a folder takes a few.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        remove_folder(folder);
    }
    _exit(1);
}

} // namespace

Board_folder::Board_folder(std::size_t program_room)
    : path_(from_the_root(temporary_dir()) + folder_name)
{
    if (mkdtemp(path_.data()) == nullptr) {
        throw in_tmpdir(errno);
    }
    try {
        check_room(path_, program_room);
        check_descriptors();
        check_memory();
        if (!fits_the_sockets(path_)) {
            throw in_tmpdir(ENAMETOOLONG, " (the board's sockets take a TMPDIR of at most " +
                                              std::to_string(longest_tmpdir) +
                                              " characters from the root)");
        }
    } catch (...) {
        remove_folder(path_.c_str());
        throw;
    }
    current_folder.store(path_.c_str());
}

Board_folder::~Board_folder()
{
    current_folder.store(nullptr);
    remove_folder(path_.c_str());
}

void Board_folder::inside(const std::function<void()>& make) const
{
    const char* set = std::getenv("TMPDIR");
    const bool was_set = set != nullptr;
    const std::string callers = was_set ? set : "";
    setenv("TMPDIR", path_.c_str(), 1);
    auto restore = [&] {
        if (was_set) {
            setenv("TMPDIR", callers.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    };
    try {
        make();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void Board_folder::started(pid_t program)
{
    current_program.store(program);
}

void Board_folder::watch_glib_errors()
{
    g_log_set_writer_func(on_glib_message, nullptr, nullptr);
}

} // namespace sim_board

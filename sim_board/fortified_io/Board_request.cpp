#include "Board_request.h"
#include "Program_memory.h"

#include <linux/spi/spidev.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace sim_board::board_file {
namespace {

// umockdev's wire format: three unsigned longs a message, both ways.
struct Message {
    unsigned long command;
    unsigned long first;
    unsigned long second;
};
constexpr unsigned long result_of_run = 2;
constexpr unsigned long done = 3;
constexpr unsigned long run = 4;
constexpr unsigned long read_memory = 5;
constexpr unsigned long write_memory = 6;
constexpr unsigned long abort_request = 0xff;
constexpr long unhandled = -100;

// ---- One exchange over the connection ----------------------------------------------------

// Memory that the board may write and the kernel would write: checked when it has been
// written, or at the end.
struct Region {
    std::uintptr_t at;
    std::size_t length;
    bool written;
};

// A message holds at most 511 transfers (the size field of an ioctl number has 14 bits),
// and read() has one buffer.
constexpr int most_regions = 512;

// Its regions are left uninitialised: only the first `regions` are ever read.
struct Exchange {
    // cppcheck-suppress uninitMemberVar
    explicit Exchange(int connection) : fd(connection) {}

    int fd;
    bool fault = false;
    bool gone = false;
    int regions = 0;
    Region written[most_regions];

    void expect_write(std::uintptr_t at, std::size_t length)
    {
        if (at != 0 && length != 0 && regions < most_regions) {
            written[regions++] = {at, length, false};
        }
    }
};

// Waits until fd is ready for events (the open file may be non-blocking).
void wait_for(int fd, short events)
{
    pollfd entry{fd, events, 0};
    (void)poll(&entry, 1, -1);
}

// Sends (POLLOUT) or receives (POLLIN) length bytes at `bytes`, `moved` of them moved;
// false when the board has gone, or (bad_memory set) when `bytes` cannot be read or
// written, the rest then left where it is.
bool move_all(Exchange& exchange, short way, char* bytes, std::size_t length, std::size_t& moved,
              bool* bad_memory)
{
    moved = 0;
    while (moved < length) {
        const long n = way == POLLOUT ? syscall(SYS_sendto, exchange.fd, bytes + moved,
                                                length - moved, MSG_NOSIGNAL, nullptr, 0)
                                      : syscall(SYS_recvfrom, exchange.fd, bytes + moved,
                                                length - moved, 0, nullptr, nullptr);
        if (n > 0) {
            moved += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            wait_for(exchange.fd, way);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EFAULT && bad_memory != nullptr) {
            *bad_memory = true;
            return false;
        } else {
            exchange.gone = true;
            return false;
        }
    }
    return true;
}

bool send_all(Exchange& exchange, const void* bytes, std::size_t length, bool* bad_memory)
{
    std::size_t sent = 0;
    // Only read: sendto takes the bytes as they are.
    return move_all(exchange, POLLOUT, static_cast<char*>(const_cast<void*>(bytes)), length, sent,
                    bad_memory);
}

// Receives length bytes into `into`; false when the board has gone, or (bad_memory set)
// when `into` cannot be written, the bytes then left in the connection.
bool receive(Exchange& exchange, void* into, std::size_t length, std::size_t& got, bool* bad_memory)
{
    return move_all(exchange, POLLIN, static_cast<char*>(into), length, got, bad_memory);
}

// The board reads the program's memory: straight from it, the rest as zeros once a byte
// cannot be read (the request then fails).
bool give_memory(Exchange& exchange, std::uintptr_t at, std::size_t length)
{
    bool bad = false;
    std::size_t sent = 0;
    // Sent a page at a time, so that bytes before an unreadable page still go as they are.
    while (sent < length && !bad) {
        const std::size_t piece = std::min(length - sent, static_cast<std::size_t>(65536));
        if (!send_all(exchange, at_address(at + sent), piece, &bad)) {
            if (!bad) {
                return false;
            }
            break;
        }
        sent += piece;
    }
    if (!bad) {
        return true;
    }
    exchange.fault = true;
    char chunk[4096];
    while (sent < length) {
        const std::size_t piece = std::min(length - sent, sizeof chunk);
        (void)copy_in(chunk, at + sent, piece, false);
        if (!send_all(exchange, chunk, piece, nullptr)) {
            return false;
        }
        sent += piece;
    }
    return true;
}

// The board writes the program's memory: straight into it; once it cannot be written, the
// rest is taken from the connection and dropped (the request then fails).
bool take_memory(Exchange& exchange, std::uintptr_t at, std::size_t length)
{
    bool bad = false;
    std::size_t got = 0;
    if (!receive(exchange, at_address(at), length, got, &bad) && !bad) {
        return false;
    }
    if (bad) {
        exchange.fault = true;
        char chunk[4096];
        for (std::size_t left = length - got; left > 0;) {
            std::size_t piece = 0;
            if (!receive(exchange, chunk, std::min(left, sizeof chunk), piece, nullptr)) {
                return false;
            }
            left -= piece;
        }
        return true;
    }
    for (int i = 0; i < exchange.regions; ++i) {
        Region& region = exchange.written[i];
        region.written =
            region.written || (region.at >= at && region.at + region.length <= at + length);
    }
    return true;
}

// ---- Before the request: what the kernel reads first -----------------------------------

// False (EFAULT) when the kernel would refuse the ioctl before acting; the memory it would
// write afterwards is noted in exchange.
bool plan_ioctl(Exchange& exchange, unsigned long number, unsigned long argument)
{
    const unsigned direction = _IOC_DIR(number);
    const std::size_t size = _IOC_SIZE(number);
    if (_IOC_TYPE(number) == SPI_IOC_MAGIC && _IOC_NR(number) == 0 && direction == _IOC_WRITE &&
        size != 0 && size % sizeof(spi_ioc_transfer) == 0) {
        // A message: its transfers, then each transfer's bytes to send.
        spi_ioc_transfer transfers[most_regions];
        const std::size_t count = size / sizeof(spi_ioc_transfer);
        if (count > sizeof transfers / sizeof transfers[0] ||
            !copy_in(transfers, argument, size, true)) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (transfers[i].tx_buf != 0 &&
                !accessible(transfers[i].tx_buf, transfers[i].len, false)) {
                return false;
            }
            exchange.expect_write(transfers[i].rx_buf, transfers[i].len);
        }
        return true;
    }
    if ((direction & _IOC_WRITE) != 0 && !accessible(argument, size, false)) {
        return false;
    }
    if ((direction & _IOC_READ) != 0) {
        exchange.expect_write(argument, size);
    }
    return true;
}

// ---- One request at a time on a connection -----------------------------------------------

constexpr std::size_t stripes = 64;
pthread_mutex_t stripe[stripes] = {};
void free_stripes()
{
    for (pthread_mutex_t& mutex : stripe) { // NOLINT(cert-fio38-c): each in its place
        pthread_mutex_init(&mutex, nullptr);
    }
}

// A child forked while another thread was in a request starts with every lock free.
[[gnu::constructor]] void prepare_stripes()
{
    free_stripes();
    pthread_atfork(nullptr, nullptr, free_stripes);
}

pthread_mutex_t& stripe_of(const Open_file& file)
{
    std::size_t hash = 5381;
    for (const char* c = file.id; *c != '\0'; ++c) {
        hash = hash * 33 + static_cast<unsigned char>(*c);
    }
    return stripe[hash % stripes]; // NOLINT(cert-fio38-c): a reference, never a copy
}

// The lock of the connection among processes: a record lock on the socket, which is the
// process's own (a forked child does not share it) and goes with the process.
void lock_connection(int fd, short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    while (syscall(SYS_fcntl, fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &range) != 0 &&
           errno == EINTR) {
    }
}

int gone_error(const Open_file& file)
{
    return std::strncmp(file.node, "/dev/spidev", 11) == 0 ? ESHUTDOWN : ENODEV;
}

// The exchange itself, under the locks: the answer's result and errno.
long converse(Exchange& exchange, Request_kind kind, unsigned long first, unsigned long second,
              int& error_number)
{
    const long refused = kind == Request_kind::ioctl ? ENOTTY : EINVAL;
    Message message{static_cast<unsigned long>(kind), first, second};
    if (!send_all(exchange, &message, sizeof message, nullptr)) {
        return -1;
    }
    for (;;) {
        std::size_t got = 0;
        if (!receive(exchange, &message, sizeof message, got, nullptr)) {
            return -1;
        }
        switch (message.command) {
        case done:
            error_number = static_cast<int>(message.second);
            if (static_cast<long>(message.first) == unhandled) {
                error_number = static_cast<int>(refused);
                return -1;
            }
            return static_cast<long>(message.first);
        case run: {
            // The node's plain file is no device: refused as a driver refuses.
            const Message result{result_of_run, static_cast<unsigned long>(-1L),
                                 static_cast<unsigned long>(refused)};
            if (!send_all(exchange, &result, sizeof result, nullptr)) {
                return -1;
            }
            break;
        }
        case read_memory:
            if (!give_memory(exchange, message.first, message.second)) {
                return -1;
            }
            break;
        case write_memory:
            if (!take_memory(exchange, message.first, message.second)) {
                return -1;
            }
            break;
        case abort_request:
        default:
            exchange.gone = true;
            return -1;
        }
    }
}

} // namespace

long request(int fd, const Open_file& file, Request_kind kind, unsigned long first,
             unsigned long second)
{
    // As the kernel checks the open file's mode before anything else.
    if ((kind == Request_kind::read && file.access == O_WRONLY) ||
        (kind == Request_kind::write && file.access == O_RDONLY)) {
        errno = EBADF;
        return -1;
    }
    Exchange exchange(fd);
    bool readable = true;
    if (kind == Request_kind::ioctl) {
        readable = plan_ioctl(exchange, first, second);
    } else if (kind == Request_kind::write) {
        readable = accessible(first, second, false);
    } else {
        exchange.expect_write(first, second);
    }
    if (!readable) {
        errno = EFAULT;
        return -1;
    }

    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_mutex_t& in_process = stripe_of(file);
    pthread_mutex_lock(&in_process);
    lock_connection(fd, F_WRLCK);
    int error_number = 0;
    long result = converse(exchange, kind, first, second, error_number);
    lock_connection(fd, F_UNLCK);
    pthread_mutex_unlock(&in_process);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    if (exchange.gone) {
        errno = gone_error(file);
        return -1;
    }
    if (result >= 0) {
        // What the kernel would have written and the board left as it was.
        for (int i = 0; i < exchange.regions && !exchange.fault; ++i) {
            const Region& region = exchange.written[i];
            const std::size_t length =
                kind == Request_kind::read ? static_cast<std::size_t>(result) : region.length;
            exchange.fault = !region.written && !accessible(region.at, length, true);
        }
    }
    if (exchange.fault) {
        errno = EFAULT;
        return -1;
    }
    errno = error_number;
    return result;
}

} // namespace sim_board::board_file

#include "Output_ends.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {

Fifo::Fifo()
{
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
    }
}

Fifo::~Fifo()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

void Fifo::open_full()
{
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
    }
    const std::string filler(4096, '#');
    for (ssize_t n; (n = write(fd_, filler.data(), filler.size())) > 0;) {
        filled_ += static_cast<std::size_t>(n);
    }
}

void Fifo::open_unread()
{
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
    }
}

std::string Fifo::read_some(std::chrono::milliseconds timeout)
{
    std::string text;
    pollfd ready = {.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return text;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Socket_pair::Socket_pair(int send_buffer)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) {
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    }
    if ((send_buffer != 0 &&
         setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0) ||
        fcntl(ends_[0], F_SETFL, O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("socket set-up: ") + std::strerror(errno));
    }
}

Socket_pair::~Socket_pair()
{
    for (int fd : ends_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Socket_pair::hand_over()
{
    close(ends_[1]);
    ends_[1] = -1;
}

std::string Socket_pair::read_all()
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace test_support

// What a program's standard output may be put on when a test holds the reading end: a
// named pipe, or a unix stream socket pair. Each is removed or closed with its object.
#pragma once

#include "Files.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace test_support {

// A named pipe in a folder of its own, removed with it.
class Fifo {
  public:
    Fifo();
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::string& path() const { return path_; }

    // A reader that stopped reading: this end also writes, and fills the pipe first.
    void open_full();

    // A reader that never reads: the program's output fills the pipe, then its writes wait.
    void open_unread();

    // What has come since the last read, waiting up to the timeout for the first bytes.
    std::string read_some(std::chrono::milliseconds timeout);

    // How many bytes open_full put in before the program's output.
    std::size_t filled() const { return filled_; }

  private:
    const Temporary_folder folder_;
    const std::string path_ = folder_.path("stdout");
    int fd_ = -1;
    std::size_t filled_ = 0;
};

// A unix stream socket pair, as systemd's journal gives a service for its standard output:
// the program's end with the send buffer asked for (the system's default for 0), the
// test's end never read until the program has gone.
class Socket_pair {
  public:
    explicit Socket_pair(int send_buffer);
    ~Socket_pair();
    Socket_pair(const Socket_pair&) = delete;
    Socket_pair& operator=(const Socket_pair&) = delete;

    // For Launch::stdout_descriptor.
    int program_end() const { return ends_[1]; }

    // Once the program has its end: this process keeps none of it, so that the text read
    // is the program's whole.
    void hand_over();

    // Everything the socket holds.
    std::string read_all();

  private:
    int ends_[2] = {-1, -1};
};

} // namespace test_support

// The simulated board's SPI bus: a umockdev testbed holding /dev/spidev0.0, whose ioctl
// requests are answered here. It records every request in order, plays the converter
// from a script of answers, and fails chosen requests with a chosen errno.
#pragma once

#include "Child.h"

#include <linux/spi/spidev.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// umockdev's own struct tags, declared here so that users of the board need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

using Bytes = std::vector<std::uint8_t>;

enum class Request_kind { write_mode, write_bits_per_word, write_max_speed, transfer, other };

// One ioctl request as the program issued it.
struct Request {
    unsigned long number = 0;
    Request_kind kind = Request_kind::other;
    std::uint32_t value = 0;   // the value of a write request
    spi_ioc_transfer record{}; // a transfer's record, as filled by the program
    Bytes sent;                // a transfer's bytes clocked out
    // When the request reached the board, before it was answered.
    std::chrono::steady_clock::time_point at;
};

// Bytes to clock in for one transfer, given the bytes clocked out.
using Answer = std::function<Bytes(const Bytes& sent)>;

struct Run_options {
    std::size_t stop_after_transfers = 0; // 0: let the program end by itself
    int stop_signal = SIGTERM;
    std::chrono::milliseconds timeout{20'000};
    Stdout_to stdout_to = Stdout_to::capture;
    std::string stdout_file;
    std::vector<std::string> environment;
};

class Spi_board {
  public:
    enum class Node { present, absent };

    explicit Spi_board(Node node = Node::present);
    ~Spi_board();
    Spi_board(const Spi_board&) = delete;
    Spi_board& operator=(const Spi_board&) = delete;

    // Transfers are answered from the script first, one entry each, then by the
    // default answer (zeros unless set). A shorter answer leaves the rest zero.
    void script(std::vector<Bytes> answers);
    void set_default_answer(Answer answer);

    // The nth request (from 1) of this kind fails with result -1 and this errno.
    void fail(Request_kind kind, int nth, int error_number);

    std::vector<Request> requests() const;
    std::vector<Request> transfers() const;

    // Environment a program needs to open this board's node: the testbed and the preload.
    std::vector<std::string> environment() const;

    // Starts a program on this board; with stop_after_transfers, the stop signal is sent
    // to it as soon as that many transfers have been answered.
    std::unique_ptr<Child> start(const std::string& program, const Run_options& options = {});

    // Starts a program and waits for its end.
    Outcome run(const std::string& program, const Run_options& options = {});

  private:
    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void answer(UMockdevIoctlClient* client);

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex lock_; // the handler runs on umockdev's worker thread
    std::vector<Request> requests_;
    std::vector<Bytes> script_;
    std::size_t answered_ = 0;
    Answer default_answer_;
    struct Failure {
        Request_kind kind;
        int nth;
        int error_number;
    };
    std::vector<Failure> failures_;
    std::atomic<pid_t> stop_pid_{-1};
    std::size_t stop_after_ = 0;
    int stop_signal_ = SIGTERM;
};

} // namespace sim_board

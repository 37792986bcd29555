// The simulated board's SPI bus: a umockdev testbed holding /dev/spidev0.0, whose ioctl
// requests are answered here. It plays the converter from a script of answers, fails
// chosen requests with a chosen errno, records every request in order (unless told not
// to, for runs of any length) and shows each transfer to its observers as it is answered.
#pragma once

#include <linux/spi/spidev.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Sees one transfer just after the program got its answer: the request (with the bytes
// sent and the time it came) and the bytes received, as long as the transfer. Called on
// umockdev's worker thread, one transfer at a time, under the board's lock: it must not
// call the board back.
using Transfer_observer = std::function<void(const Request& request, const Bytes& received)>;

class Spi_board {
  public:
    enum class Node { present, absent };
    // every_request: requests() holds every request, for a test to judge; none: nothing
    // is kept, so that the board's memory stays the same however long a program runs.
    enum class Record { every_request, none };

    explicit Spi_board(Node node = Node::present, Record record = Record::every_request);
    ~Spi_board();
    Spi_board(const Spi_board&) = delete;
    Spi_board& operator=(const Spi_board&) = delete;

    // Transfers are answered from the script first, one entry each, then by the
    // default answer (zeros unless set). A shorter answer leaves the rest zero.
    void script(std::vector<Bytes> answers);
    void set_default_answer(Answer answer);

    // The nth request (from 1) of this kind fails with result -1 and this errno.
    void fail(Request_kind kind, int nth, int error_number);

    // Every answered transfer from now on is shown to observer too.
    void observe(Transfer_observer observer);

    // The requests so far, in order; always empty with Record::none.
    std::vector<Request> requests() const;
    std::vector<Request> transfers() const;

    // Environment a program needs to open this board's node: the testbed and the preload.
    std::vector<std::string> environment() const;

    // The testbed, for other devices of the same board (Gpio_chips).
    UMockdevTestbed* testbed() const { return testbed_; }

  private:
    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void answer(UMockdevIoctlClient* client);
    struct Reply {
        long result = 0; // the ioctl's result, -1 for a failure
        int error_number = 0;
        Bytes received; // a transfer's bytes clocked in, as long as the transfer
    };
    // The request recorded and counted, and the board's answer to it.
    Reply reply_to(const Request& request);

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    const Record record_;

    mutable std::mutex lock_; // the handler runs on umockdev's worker thread
    std::vector<Request> requests_;
    // Requests so far of each Request_kind, other being the last.
    std::array<int, static_cast<std::size_t>(Request_kind::other) + 1> seen_{};
    std::vector<Bytes> script_;
    std::size_t answered_ = 0;
    Answer default_answer_;
    struct Failure {
        Request_kind kind;
        int nth;
        int error_number;
    };
    std::vector<Failure> failures_;
    std::vector<Transfer_observer> observers_;
};

} // namespace sim_board

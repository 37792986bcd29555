// The simulated board's SPI bus: a umockdev testbed holding /dev/spidev0.0, whose ioctl,
// read and write requests are answered here as Linux's spidev driver answers them on the
// Raspberry Pi's SPI controller (Spi_controller below): the settings read and written,
// messages of any number of transfers, each with its own speed, word size, chip-select
// change and delay, half-duplex read() and write() up to the driver's buffer, and the
// kernel's errors for what it refuses. A transfer is answered once the bus has had its
// time (its words at its speed, word delays, delays and chip select's changes), as the
// caller of a real transfer waits. It plays the converter from a script of answers,
// a default answer or a device on the bus, fails chosen requests with a chosen errno,
// records every request in order (unless told not to, for runs of any length) and shows
// each transfer to its observers as it is answered. /dev/spidev0.1 is the same bus's chip
// select 1 (Request::chip_select, Transfer::chip_select): its own settings and binding,
// nothing on it answering (MISO reads zeros); the converter is on chip select 0.
//
// The driver can be taken from the device as on a kernel: a program on the board writing
// spi0.0 into /sys/bus/spi/drivers/spidev/unbind. Every later request on a descriptor
// opened before fails with ESHUTDOWN (an ioctl of another type than spidev's still gets
// ENOTTY, a read or write past the buffer EMSGSIZE), /dev/spidev0.0 is gone for new
// opens, and spi0.0 written into .../spidev/bind makes a new node, at the device's own
// maximum speed; the descriptors of before stay shut down. The board sees the write when
// the file is closed (Sysfs_watch.h), and before it answers any later request. The
// driver's buffer size is in /sys/module/spidev/parameters/bufsiz, as the module shows it.
#pragma once

#include "Request_log.h"
#include "Sysfs_watch.h"
#include "Testbed.h"

#include <linux/spi/spidev.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// umockdev's own struct tags, declared here so that users of the board need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

using Bytes = std::vector<std::uint8_t>;

// transfer: SPI_IOC_MESSAGE(N) for any N; read_setting: any SPI_IOC_RD_*; read and write:
// read() and write() on the node; other: any other ioctl.
enum class Request_kind {
    write_mode,
    write_bits_per_word,
    write_max_speed,
    transfer,
    write_mode32,
    write_lsb_first,
    read_setting,
    read,
    write,
    other
};

// One transfer of a message as the bus ran it.
struct Transfer {
    spi_ioc_transfer record{}; // as filled by the program (read() and write(): as spidev fills it)
    Bytes sent;                // bytes clocked out (zeros where there is no tx_buf)
    std::uint32_t speed_hz =
        0; // the clock it ran at: its own, or the device's, at most the controller's
    std::uint8_t bits_per_word = 8;
    std::uint32_t mode = 0;      // the device's mode on the wire when it ran
    unsigned chip_select = 0;    // its device's: 0 (CE0) or 1 (CE1)
    bool cs_held_before = false; // chip select was still active from the transfer before
    bool cs_held_after = false;  // and stays active after this one (cs_change on a last transfer)
    // Bus idle after it before anything else: its delay_usecs, and the 10 us that the
    // kernel holds chip select inactive at a cs_change inside a message.
    std::uint32_t gap_after_ns = 0;
};

// One request as the program issued it.
struct Request {
    unsigned long number = 0; // the ioctl's number; 0 for read() and write()
    Request_kind kind = Request_kind::other;
    std::uint32_t value = 0;       // the value of a write request; the count of read() and write()
    unsigned chip_select = 0;      // of the node it came on: 0 for spidev0.0, 1 for spidev0.1
    spi_ioc_transfer record{};     // a transfer's (first) record, as filled by the program
    Bytes sent;                    // its bytes clocked out
    std::vector<Transfer> message; // every transfer of a message, read() or write(), in order
    // When the request reached the board, before it was answered.
    std::chrono::steady_clock::time_point at;
};

// Bytes to clock in for one transfer, given the bytes clocked out.
using Answer = std::function<Bytes(const Bytes& sent)>;

// A device on the bus that sees its chip select: it is selected, exchanges the bytes of
// one or more transfers, then is released. Called on umockdev's worker thread under the
// board's lock.
class Spi_device {
  public:
    virtual ~Spi_device() = default;
    virtual void select() = 0;
    // Bytes clocked in for the bytes clocked out, as many.
    virtual Bytes exchange(const Bytes& sent) = 0;
    virtual void release() = 0;
};

// The SPI controller under the simulated spidev: by default the Raspberry Pi 4's
// (spi-bcm2835), and spidev0.0's spi-max-frequency on Raspberry Pi OS.
struct Spi_controller {
    std::uint32_t mode_bits = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;
    std::uint32_t bits_per_word_mask = 1U << (8 - 1); // 8 bits only
    std::uint32_t max_speed_hz = 250'000'000;         // its 500 MHz core clock / 2
    std::uint32_t device_max_speed_hz = 125'000'000;  // the device tree's spidev0.0
    // spidev's bounce buffers, and the alignment of each transfer in them (arm64's
    // ARCH_KMALLOC_MINALIGN in Linux 6.1).
    std::uint32_t bufsiz = 4096;
    std::uint32_t buffer_alignment = 128;
    // The board's own bound on the bytes one message clocks, which it holds in memory:
    // spidev's buffers bound the transfers with buffers, but one without any may ask for
    // up to 2 GiB of zeros, which the kernel would clock. Past it, EMSGSIZE.
    std::uint32_t message_max = 1U << 20U;
    // Chip select driven as a GPIO (cs-gpios in the device tree, active low), as the
    // Raspberry Pis' device trees have it, rather than by the controller itself.
    bool gpio_chip_select = true;
    // The clock that the controller divides by an even divider for each transfer (at least
    // 2, at most 65534), so that a transfer runs at the fastest rate that does not exceed its
    // speed; 0: a transfer runs at its speed, at most max_speed_hz.
    std::uint32_t divided_clock_hz = 0;
};

// The Raspberry Pi 4's: spi-bcm2835 on the BCM2711, chip select on GPIO 8 and 7.
Spi_controller raspberry_pi_4_spi();
// The Raspberry Pi 5's SPI0 on the RP1 (rp1.dtsi's rp1_spi0): a DesignWare SSI
// (spi-dw-mmio.c, spi-dw-core.c) on the RP1's system clock, 200 MHz (rp1.dtsi's
// assigned-clock-rates), which its driver gives as the controller's maximum speed and
// divides by an even divider for each transfer (dw_spi_update_config()), so that the bus
// runs at 100 MHz at most; mode bits CPOL, CPHA and LOOP, with CS_HIGH from its GPIO chip
// selects (cs-gpios, GPIO 8 and 7, in bcm2712-rpi.dtsi); frames of 4 to 32 bits, as the
// driver finds a 32-bit frame-size field (whether the RP1's block has one, the sources do
// not say); spidev0.0's and spidev0.1's spi-max-frequency 125 MHz (bcm2712-rpi.dtsi).
Spi_controller raspberry_pi_5_spi();

// The settings of spidev0.0 as its driver keeps them: they outlast an open, but the speed
// goes back to the device's maximum when the last descriptor of the node is closed (as
// umockdev tells the board of it: the last close of the open file, or the program's end).
struct Spi_settings {
    std::uint32_t mode = 0; // as spidev keeps it: with CS_HIGH for a GPIO chip select
    std::uint8_t bits_per_word = 8;
    std::uint32_t speed_hz = 0;
};

// Sees one transfer just after the program got its answer: the request (with the bytes
// sent and the time it came; for a message, one call per transfer, with that transfer's
// record, bytes and Transfer fields as message's only entry) and the bytes received, as
// long as the transfer. Called on umockdev's worker thread, one transfer at a time, under
// the board's lock: it must not call the board back.
using Transfer_observer = std::function<void(const Request& request, const Bytes& received)>;

class Spi_board {
  public:
    enum class Node { present, absent };
    // every_request: requests() holds every request, for a test to judge; none: nothing
    // is kept, so that the board's memory stays the same however long a program runs.
    enum class Record { every_request, none };

    explicit Spi_board(Node node = Node::present, Record record = Record::every_request,
                       Spi_controller controller = raspberry_pi_4_spi());
    ~Spi_board();
    Spi_board(const Spi_board&) = delete;
    Spi_board& operator=(const Spi_board&) = delete;

    // Transfers are answered from the script first, one entry each, then by the
    // default answer (zeros unless set). A shorter answer leaves the rest zero.
    void script(std::vector<Bytes> answers);
    void set_default_answer(Answer answer);
    // The device answers instead of the default answer, seeing its chip select.
    void attach(std::shared_ptr<Spi_device> device);

    // The nth request (from 1) of this kind fails with result -1 and this errno.
    void fail(Request_kind kind, int nth, int error_number);

    // Every answered transfer from now on is shown to observer too.
    void observe(Transfer_observer observer);

    // The requests so far, in order; always empty with Record::none.
    std::vector<Request> requests() const;
    std::vector<Request> transfers() const;

    // The settings of spidev0.0 (chip select 0) now.
    Spi_settings settings() const;

    // Environment a program needs to open this board's node: the testbed and the preload
    // libraries, fortified_io (the board's fortified reads, for the program's architecture)
    // before umockdev's.
    std::vector<std::string> environment(const std::string& fortified_io) const;

    // The testbed, for other devices of the same board (Gpio_chips).
    UMockdevTestbed* testbed() const { return testbed_; }

  private:
    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
    static int on_read(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
    static int on_write(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
    static void on_connected(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
    // Under the lock: the descriptors closed since are let go; at the last close, the
    // speed set back.
    void sweep();
    // The driver's binding: spi0.0 written into unbind or bind.
    void unbind(const std::string& text);
    void bind(const std::string& text);
    // Under the lock: whether the client's descriptor is of a binding that has gone.
    bool shut_down(UMockdevIoctlClient* client) const;
    void answer(UMockdevIoctlClient* client);
    void answer_read_write(UMockdevIoctlClient* client, Request_kind kind);
    struct Reply {
        long result = 0; // the request's result, -1 for a failure
        int error_number = 0;
        std::uint32_t setting = 0;   // the value a read_setting hands back
        std::vector<Bytes> received; // each transfer's bytes clocked in, as long as it
        // The bus's time for the message: its words at their speed, the word delays, the
        // delays after transfers and chip select's changes within it.
        std::chrono::nanoseconds bus_time{0};
    };
    // The program gets its answer once the bus's time since the request came has passed:
    // at once when it has (on umockdev's worker thread), otherwise on the completer's
    // thread when it does, so that other descriptors are answered meanwhile.
    void finish(UMockdevIoctlClient* client, const Request& request, const Reply& reply);
    void complete_due();
    struct Pending {
        std::chrono::steady_clock::time_point due;
        UMockdevIoctlClient* client;
        Request request;
        Reply reply;
    };
    // The request recorded and counted, and the board's answer to it.
    Reply reply_to(Request& request, UMockdevIoctlClient* client);
    // Under the lock: the answers of spidev and of the controller's set-up.
    void apply_setting(const Request& request, Reply& reply);
    void run_message(Request& request, Reply& reply);
    int copy_refusal(const std::vector<Transfer>& message, std::uint64_t& total) const;
    bool within_buffer(std::uint64_t& total, std::uint32_t len) const;
    int check_refusal(Transfer& t) const;
    UMockdevIoctlData* read_message(Request& request, UMockdevIoctlData* arg,
                                    std::vector<UMockdevIoctlData*>& rx) const;
    Bytes clock(const Bytes& sent, bool select, bool release);
    std::uint32_t wire_mode() const;
    static std::chrono::nanoseconds bus_time(const Transfer& t);
    void show(const Request& request, const Reply& reply);

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    // Its signals' way to the board (on_ioctl, on_read, on_write, on_connected).
    Handler_link link_{this};

    // Every request recorded and counted, the failures asked for, the observers; its
    // lock is the board's (the handler runs on umockdev's worker thread).
    Request_log<Request, Request_kind, Transfer_observer> log_;
    std::vector<Bytes> script_;
    std::size_t answered_ = 0;
    Answer default_answer_;
    std::shared_ptr<Spi_device> device_;
    const Spi_controller controller_;
    // The chip select held active after a message's last cs_change, if any.
    int held_cs_ = -1;
    // spidev0.0 and spidev0.1, on chip select 0 and 1 of the one bus: each its settings,
    // the driver bound to it (0 while it is not; each bind a new one), its node's file
    // while unbound.
    struct Spidev {
        Spi_settings settings;
        std::uint64_t binding = 0;
        std::string node_contents;
    };
    std::array<Spidev, 2> spidevs_{{{.settings = {}, .binding = 1, .node_contents = {}},
                                    {.settings = {}, .binding = 2, .node_contents = {}}}};
    std::uint64_t bindings_ = 2;
    unsigned current_ = 0; // under the lock: the chip select of the request in hand
    Spidev& spidev() { return spidevs_.at(current_); }
    const Spidev& spidev() const { return spidevs_.at(current_); }
    static unsigned chip_select_of(UMockdevIoctlClient* client);
    // Each descriptor of a node open, with its device and the binding it was opened under.
    struct Client {
        unsigned cs;
        std::uint64_t binding;
    };
    std::map<UMockdevIoctlClient*, Client> clients_;
    // Answers waiting for the bus's time, and the thread that gives them.
    std::mutex pending_lock_;
    std::condition_variable pending_due_;
    std::deque<Pending> pending_;
    bool ending_ = false;
    std::thread completer_;
    // Last: its callbacks use the board, so it goes first.
    std::unique_ptr<Sysfs_watch> watch_;
};

} // namespace sim_board

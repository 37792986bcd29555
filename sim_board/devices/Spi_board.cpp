#include "Spi_board.h"

#include "Environment.h"
#include "Testbed.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sim_board {
namespace {

constexpr const char* device_node = "/dev/spidev0.0";

// A spidev node as umockdev needs it to create the file under /dev (153 is spidev's major).
constexpr const char* device_record = "P: /devices/platform/soc/spi0/spidev0.0\n"
                                      "N: spidev0.0=00\n"
                                      "E: DEVNAME=/dev/spidev0.0\n"
                                      "E: SUBSYSTEM=spidev\n"
                                      "A: dev=153:0\n";

Request_kind kind_of(unsigned long number)
{
    switch (number) {
    case SPI_IOC_WR_MODE:
        return Request_kind::write_mode;
    case SPI_IOC_WR_BITS_PER_WORD:
        return Request_kind::write_bits_per_word;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        return Request_kind::write_max_speed;
    case SPI_IOC_WR_MODE32:
        return Request_kind::write_mode32;
    case SPI_IOC_WR_LSB_FIRST:
        return Request_kind::write_lsb_first;
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_MODE32:
    case SPI_IOC_RD_LSB_FIRST:
    case SPI_IOC_RD_BITS_PER_WORD:
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return Request_kind::read_setting;
    default:
        // SPI_IOC_MESSAGE(N) of any size, as spidev recognises it.
        if (_IOC_TYPE(number) == SPI_IOC_MAGIC && _IOC_NR(number) == 0 &&
            _IOC_DIR(number) == _IOC_WRITE) {
            return Request_kind::transfer;
        }
        return Request_kind::other;
    }
}

// The size of a setting's value in the program's memory.
std::size_t value_size(unsigned long number)
{
    switch (number) {
    case SPI_IOC_WR_MODE32:
    case SPI_IOC_WR_MAX_SPEED_HZ:
    case SPI_IOC_RD_MODE32:
    case SPI_IOC_RD_MAX_SPEED_HZ:
        return sizeof(std::uint32_t);
    default:
        return 1;
    }
}

// The mode bits that spidev lets a program set (its SPI_MODE_MASK).
constexpr std::uint32_t spidev_mode_mask = SPI_MODE_X_MASK | SPI_CS_HIGH | SPI_LSB_FIRST |
                                           SPI_3WIRE | SPI_LOOP | SPI_NO_CS | SPI_READY |
                                           SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL |
                                           SPI_RX_QUAD | SPI_RX_OCTAL | SPI_RX_CPHA_FLIP;

constexpr std::uint32_t multi_wire =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;

// The kernel's spi_setup() on a mode and word size: 0, or the errno it refuses them with.
// Multi-wire bits that the controller lacks are dropped from the mode, not refused.
int set_up(const Spi_controller& controller, std::uint32_t& mode, std::uint8_t& bits)
{
    if (std::popcount(mode & (SPI_TX_DUAL | SPI_TX_QUAD)) > 1 ||
        std::popcount(mode & (SPI_RX_DUAL | SPI_RX_QUAD)) > 1) {
        return EINVAL;
    }
    if ((mode & SPI_3WIRE) != 0 && (mode & multi_wire) != 0) {
        return EINVAL;
    }
    const std::uint32_t bad = mode & ~(controller.mode_bits | SPI_CS_WORD);
    mode &= ~(bad & multi_wire);
    if ((bad & ~multi_wire) != 0) {
        return EINVAL;
    }
    if (bits == 0) {
        bits = 8;
    } else if (bits > 32 || (controller.bits_per_word_mask & (1U << (bits - 1))) == 0) {
        return EINVAL;
    }
    return 0;
}

// Whether a transfer's bus width is one that the mode allows (tx: dual and quad bits).
bool width_allowed(std::uint8_t nbits, std::uint32_t mode, std::uint32_t dual, std::uint32_t quad)
{
    switch (nbits) { // the SPI core's SPI_NBITS_SINGLE, _DUAL and _QUAD
    case 1:
        return true;
    case 2:
        return (mode & (dual | quad)) != 0;
    case 4:
        return (mode & quad) != 0;
    default:
        return false;
    }
}

constexpr std::uint32_t cs_change_gap_ns = 10'000;

// The memory a pointer in the program's data points to, read into this process.
// Writes into it reach the program when the request is completed.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t len)
{
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, len, &error);
    if (error != nullptr) {
        g_error_free(error);
        return nullptr;
    }
    return resolved;
}

// umockdev 0.17 asks GIO to read zero bytes into no buffer for a read() or write() of
// none, which GIO reports as a critical message, and which answers it anyway: that one
// message is not shown, every other one is.
void drop_zero_length_notice(const gchar* domain, GLogLevelFlags level, const gchar* message,
                             gpointer /*data*/)
{
    if (message != nullptr &&
        std::strstr(message, "g_input_stream_read_all: assertion 'buffer != NULL'") != nullptr) {
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

void unref(UMockdevIoctlData* data)
{
    if (data != nullptr) {
        g_object_unref(data);
    }
}

} // namespace

Spi_board::Spi_board(Node node, Record record)
    : record_(record), default_answer_([](const Bytes&) { return Bytes{}; })
{
    settings_.speed_hz = controller_.device_max_speed_hz;
    static const unsigned quiet = g_log_set_handler(
        "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        drop_zero_length_notice, nullptr);
    static_cast<void>(quiet);
    testbed_ = umockdev_testbed_new();
    if (node == Node::absent) {
        return;
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    g_signal_connect(handler_, "handle-read", G_CALLBACK(on_read), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(on_write), this);
    add_node(testbed_, device_record, device_node, handler_);
}

Spi_board::~Spi_board()
{
    if (handler_ != nullptr) {
        umockdev_testbed_detach_ioctl(testbed_, device_node, nullptr);
        g_object_unref(handler_);
        // A handler touches this board only under the lock: once it is ours, no answer
        // is under way on umockdev's worker thread and the members can go.
        std::lock_guard<std::mutex> hold(lock_);
    }
    g_object_unref(testbed_);
}

void Spi_board::script(std::vector<Bytes> answers)
{
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(answers);
    answered_ = 0;
}

void Spi_board::set_default_answer(Answer answer)
{
    std::lock_guard<std::mutex> hold(lock_);
    default_answer_ = std::move(answer);
}

void Spi_board::attach(std::shared_ptr<Spi_device> device)
{
    std::lock_guard<std::mutex> hold(lock_);
    device_ = std::move(device);
}

Spi_settings Spi_board::settings() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return settings_;
}

void Spi_board::fail(Request_kind kind, int nth, int error_number)
{
    std::lock_guard<std::mutex> hold(lock_);
    failures_.push_back({kind, nth, error_number});
}

void Spi_board::observe(Transfer_observer observer)
{
    std::lock_guard<std::mutex> hold(lock_);
    observers_.push_back(std::move(observer));
}

std::vector<Request> Spi_board::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::vector<Request> Spi_board::transfers() const
{
    std::vector<Request> all = requests();
    std::erase_if(all, [](const Request& r) { return r.kind != Request_kind::transfer; });
    return all;
}

std::vector<std::string> Spi_board::environment(const std::string& fortified_io) const
{
    return testbed_environment(testbed_, {fortified_io, preload_library()});
}

int Spi_board::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Spi_board*>(self)->answer(client);
    return TRUE;
}

int Spi_board::on_read(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Spi_board*>(self)->answer_read_write(client, Request_kind::read);
    return TRUE;
}

int Spi_board::on_write(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Spi_board*>(self)->answer_read_write(client, Request_kind::write);
    return TRUE;
}

Spi_board::Reply Spi_board::reply_to(Request& request)
{
    std::lock_guard<std::mutex> hold(lock_);
    Reply reply;
    const int nth = ++seen_.at(static_cast<std::size_t>(request.kind));
    bool failed = false;
    for (const Failure& failure : failures_) {
        if (failure.kind == request.kind && failure.nth == nth) {
            reply.result = -1;
            reply.error_number = failure.error_number;
            failed = true;
        }
    }
    if (!failed) {
        if (request.kind == Request_kind::transfer || request.kind == Request_kind::read ||
            request.kind == Request_kind::write) {
            run_message(request, reply);
        } else {
            apply_setting(request, reply);
        }
    }
    if (record_ == Record::every_request) {
        requests_.push_back(request);
    }
    return reply;
}

void Spi_board::apply_setting(const Request& request, Reply& reply)
{
    auto refuse = [&reply](int error_number) {
        reply.result = -1;
        reply.error_number = error_number;
    };
    std::uint32_t mode = settings_.mode;
    std::uint8_t bits = settings_.bits_per_word;
    switch (request.number) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_MODE32:
        reply.setting = settings_.mode & spidev_mode_mask;
        return;
    case SPI_IOC_RD_LSB_FIRST:
        reply.setting = (settings_.mode & SPI_LSB_FIRST) != 0 ? 1 : 0;
        return;
    case SPI_IOC_RD_BITS_PER_WORD:
        reply.setting = settings_.bits_per_word;
        return;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        reply.setting = settings_.speed_hz;
        return;
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_MODE32:
        if ((request.value & ~spidev_mode_mask) != 0) {
            return refuse(EINVAL);
        }
        mode = (request.value | (settings_.mode & ~spidev_mode_mask)) & SPI_MODE_USER_MASK;
        break;
    case SPI_IOC_WR_LSB_FIRST:
        mode = request.value != 0 ? mode | std::uint32_t{SPI_LSB_FIRST}
                                  : mode & ~std::uint32_t{SPI_LSB_FIRST};
        break;
    case SPI_IOC_WR_BITS_PER_WORD:
        bits = static_cast<std::uint8_t>(request.value);
        break;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        if (request.value == 0) {
            return refuse(EINVAL);
        }
        // The device is set up with it, which keeps the speed as asked, however fast.
        if (const int refused = set_up(controller_, mode, bits); refused != 0) {
            return refuse(refused);
        }
        settings_.speed_hz = request.value;
        return;
    default:
        // spidev's own type but no request of its own: ENOTTY, as for any other type.
        return refuse(ENOTTY);
    }
    if (const int refused = set_up(controller_, mode, bits); refused != 0) {
        return refuse(refused);
    }
    settings_.mode = mode;
    settings_.bits_per_word = bits;
}

// spidev's copy of a message into its bounce buffers, where each transfer's bytes take an
// aligned place: 0, or why it refuses the message.
int Spi_board::copy_refusal(const std::vector<Transfer>& message, std::uint64_t& total) const
{
    std::uint64_t tx_total = 0;
    std::uint64_t rx_total = 0;
    for (const Transfer& t : message) {
        total += t.record.len;
        if (total > INT32_MAX) {
            return EMSGSIZE;
        }
        if (t.record.rx_buf != 0 && !within_buffer(rx_total, t.record.len)) {
            return EMSGSIZE;
        }
        if (t.record.tx_buf != 0 && !within_buffer(tx_total, t.record.len)) {
            return EMSGSIZE;
        }
        if (t.record.tx_buf != 0 && t.record.len != 0 && t.sent.size() != t.record.len) {
            return EFAULT; // the program's buffer could not be read
        }
    }
    return 0;
}

// One more transfer of len bytes in a bounce buffer already holding total: whether it fits.
bool Spi_board::within_buffer(std::uint64_t& total, std::uint32_t len) const
{
    const std::uint64_t align = controller_.buffer_alignment;
    total += (len + align - 1) / align * align;
    return total <= controller_.bufsiz;
}

// The SPI core's checks of one transfer, with its defaults filled in: 0, or EINVAL.
int Spi_board::check_refusal(Transfer& t) const
{
    const bool tx = t.record.tx_buf != 0;
    const bool rx = t.record.rx_buf != 0;
    if ((settings_.mode & SPI_3WIRE) != 0 && tx && rx) {
        return EINVAL; // one data line: half duplex only
    }
    t.bits_per_word =
        t.record.bits_per_word != 0 ? t.record.bits_per_word : settings_.bits_per_word;
    t.speed_hz = t.record.speed_hz != 0 ? t.record.speed_hz : settings_.speed_hz;
    t.speed_hz = std::min(t.speed_hz, controller_.max_speed_hz);
    if (t.bits_per_word > 32 ||
        (controller_.bits_per_word_mask & (1U << (t.bits_per_word - 1))) == 0) {
        return EINVAL;
    }
    const std::uint8_t tx_nbits = t.record.tx_nbits != 0 ? t.record.tx_nbits : 1;
    const std::uint8_t rx_nbits = t.record.rx_nbits != 0 ? t.record.rx_nbits : 1;
    if ((tx && !width_allowed(tx_nbits, settings_.mode, SPI_TX_DUAL, SPI_TX_QUAD)) ||
        (rx && !width_allowed(rx_nbits, settings_.mode, SPI_RX_DUAL, SPI_RX_QUAD))) {
        return EINVAL;
    }
    return 0;
}

void Spi_board::run_message(Request& request, Reply& reply)
{
    auto refuse = [&reply](int error_number) {
        reply.result = -1;
        reply.error_number = error_number;
    };
    if (request.kind == Request_kind::transfer &&
        _IOC_SIZE(request.number) % sizeof(spi_ioc_transfer) != 0) {
        return refuse(EINVAL);
    }
    if (request.kind != Request_kind::transfer && request.value > controller_.bufsiz) {
        return refuse(EMSGSIZE);
    }
    if (request.message.empty()) {
        return; // SPI_IOC_MESSAGE(0): nothing to do, 0
    }
    std::uint64_t total = 0;
    if (const int refused = copy_refusal(request.message, total); refused != 0) {
        return refuse(refused);
    }
    for (Transfer& t : request.message) {
        if (const int refused = check_refusal(t); refused != 0) {
            return refuse(refused);
        }
    }
    // The bus: chip select active from the first transfer on, released after each one with
    // cs_change but the last (for 10 us, then active again), and at the end unless the last
    // has cs_change.
    for (std::size_t i = 0; i < request.message.size(); ++i) {
        Transfer& t = request.message[i];
        const bool last = i + 1 == request.message.size();
        t.sent.resize(t.record.len);
        t.cs_held_before = selected_;
        t.mode = settings_.mode;
        const bool release = t.record.cs_change != 0 ? !last : last;
        reply.received.push_back(clock(t.sent, !selected_, release));
        selected_ = !release;
        t.cs_held_after = selected_;
        t.gap_after_ns = t.record.delay_usecs * 1000U +
                         (t.record.cs_change != 0 && !last ? cs_change_gap_ns : 0);
    }
    reply.result = static_cast<long>(total);
}

// One transfer on the bus: the script's next answer, or the device's, or the default one.
Bytes Spi_board::clock(const Bytes& sent, bool select, bool release)
{
    Bytes received;
    if (answered_ < script_.size()) {
        received = script_[answered_];
    } else if (device_) {
        if (select) {
            device_->select();
        }
        received = device_->exchange(sent);
    } else {
        received = default_answer_(sent);
    }
    ++answered_;
    if (device_ && release) {
        device_->release();
    }
    received.resize(sent.size()); // a shorter answer leaves the rest zero
    return received;
}

void Spi_board::show(const Request& request, const Reply& reply)
{
    // Once the program has its answer, so that whatever an observer does (such as
    // stopping the program) comes after the transfer.
    if (reply.result < 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t i = 0; i < request.message.size(); ++i) {
        Request one = request;
        one.record = request.message[i].record;
        one.sent = request.message[i].sent;
        one.message = {request.message[i]};
        for (const Transfer_observer& observer : observers_) {
            observer(one, reply.received.at(i));
        }
    }
}

namespace {

// The program's buffer of len bytes that record's field at offset points to, or nothing.
UMockdevIoctlData* buffer_of(UMockdevIoctlData* records, std::size_t offset, std::uint64_t pointer,
                             std::uint32_t len)
{
    return pointer != 0 && len != 0 ? resolve(records, offset, len) : nullptr;
}

} // namespace

// SPI_IOC_MESSAGE(N)'s records and the bytes each transfer sends, read from the program
// into request.message; the records' data (to unref) with each transfer's rx buffer in
// rx, or null when the records cannot be read (or there are none).
UMockdevIoctlData* Spi_board::read_message(Request& request, UMockdevIoctlData* arg,
                                           std::vector<UMockdevIoctlData*>& rx) const
{
    const std::size_t size = _IOC_SIZE(request.number);
    const std::size_t n =
        size % sizeof(spi_ioc_transfer) == 0 ? size / sizeof(spi_ioc_transfer) : 0;
    if (n == 0) {
        return nullptr;
    }
    request.message.resize(n);
    UMockdevIoctlData* records = resolve(arg, 0, n * sizeof(spi_ioc_transfer));
    if (records == nullptr) {
        return nullptr;
    }
    // Copied before the buffers are resolved: resolving rewrites their pointers.
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(&request.message[i].record, records->data + i * sizeof(spi_ioc_transfer),
                    sizeof(spi_ioc_transfer));
    }
    request.record = request.message[0].record;
    // Within spidev's bounce buffers only, as the driver copies them: a transfer past
    // them is refused (copy_refusal) before its bytes are read.
    std::uint64_t tx_total = 0;
    std::uint64_t rx_total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Transfer& t = request.message[i];
        const std::size_t at = i * sizeof(spi_ioc_transfer);
        const bool tx_fits = t.record.tx_buf != 0 && within_buffer(tx_total, t.record.len);
        const bool rx_fits = t.record.rx_buf != 0 && within_buffer(rx_total, t.record.len);
        if (UMockdevIoctlData* tx =
                tx_fits ? buffer_of(records, at + offsetof(spi_ioc_transfer, tx_buf),
                                    t.record.tx_buf, t.record.len)
                        : nullptr) {
            t.sent.assign(tx->data, tx->data + t.record.len);
            unref(tx);
        }
        rx.push_back(rx_fits ? buffer_of(records, at + offsetof(spi_ioc_transfer, rx_buf),
                                         t.record.rx_buf, t.record.len)
                             : nullptr);
    }
    request.sent = request.message[0].sent;
    return records;
}

void Spi_board::answer(UMockdevIoctlClient* client)
{
    Request request;
    request.at = std::chrono::steady_clock::now();
    request.number = umockdev_ioctl_client_get_request(client);
    request.kind = kind_of(request.number);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    UMockdevIoctlData* value = nullptr;
    UMockdevIoctlData* records = nullptr;
    std::vector<UMockdevIoctlData*> rx; // each transfer's rx buffer, or null
    bool unreadable = false;
    switch (request.kind) {
    case Request_kind::write_mode:
    case Request_kind::write_bits_per_word:
    case Request_kind::write_lsb_first:
    case Request_kind::write_mode32:
    case Request_kind::write_max_speed:
    case Request_kind::read_setting:
        value = resolve(arg, 0, value_size(request.number));
        if (value == nullptr) {
            unreadable = true;
        } else if (request.kind != Request_kind::read_setting) {
            std::memcpy(&request.value, value->data, value_size(request.number));
        }
        break;
    case Request_kind::transfer:
        records = read_message(request, arg, rx);
        unreadable = records == nullptr && !request.message.empty();
        break;
    default:
        break;
    }

    Reply reply;
    if (unreadable) {
        reply.result = -1;
        reply.error_number = EFAULT;
    } else {
        reply = reply_to(request);
    }
    if (reply.result >= 0 && value != nullptr && request.kind == Request_kind::read_setting) {
        std::memcpy(value->data, &reply.setting, value_size(request.number));
    }
    if (reply.result >= 0) {
        for (std::size_t i = 0; i < rx.size() && i < reply.received.size(); ++i) {
            if (rx[i] != nullptr) {
                std::copy(reply.received[i].begin(), reply.received[i].end(), rx[i]->data);
            }
        }
    }
    umockdev_ioctl_client_complete(client, reply.result, reply.error_number);
    show(request, reply);
    unref(value);
    for (UMockdevIoctlData* buffer : rx) {
        unref(buffer);
    }
    unref(records);
}

// read() and write() on the node: one transfer at the device's speed and word size, its
// data received (read) or sent (write) alone, zeros on the other line.
void Spi_board::answer_read_write(UMockdevIoctlClient* client, Request_kind kind)
{
    Request request;
    request.at = std::chrono::steady_clock::now();
    request.kind = kind;
    UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
    const auto count = static_cast<std::uint32_t>(data->data_len);
    request.value = count;
    if (count <= controller_.bufsiz) {
        Transfer t;
        t.record.len = count;
        // Where spidev points them: its own buffers, not the program's.
        (kind == Request_kind::read ? t.record.rx_buf : t.record.tx_buf) = 1;
        if (kind == Request_kind::write) {
            t.sent.assign(data->data, data->data + count);
        }
        request.message.push_back(t);
        request.record = t.record;
        request.sent = t.sent;
    }
    Reply reply = reply_to(request);
    if (reply.result > 0 && kind == Request_kind::read && !reply.received.empty()) {
        umockdev_ioctl_data_update(data, 0, reply.received[0].data(),
                                   static_cast<int>(reply.received[0].size()));
    }
    umockdev_ioctl_client_complete(client, reply.result, reply.error_number);
    show(request, reply);
}

} // namespace sim_board

#include "Spi_board.h"

#include "Environment.h"
#include "Testbed.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <algorithm>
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
    case SPI_IOC_MESSAGE(1):
        return Request_kind::transfer;
    default:
        return Request_kind::other;
    }
}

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
    testbed_ = umockdev_testbed_new();
    if (node == Node::absent) {
        return;
    }
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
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

std::vector<std::string> Spi_board::environment() const
{
    return testbed_environment(testbed_, preload_library());
}

int Spi_board::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Spi_board*>(self)->answer(client);
    return TRUE;
}

Spi_board::Reply Spi_board::reply_to(const Request& request)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == Record::every_request) {
        requests_.push_back(request);
    }
    Reply reply;
    const int nth = ++seen_.at(static_cast<std::size_t>(request.kind));
    for (const Failure& failure : failures_) {
        if (failure.kind == request.kind && failure.nth == nth) {
            reply.result = -1;
            reply.error_number = failure.error_number;
        }
    }
    if (request.kind == Request_kind::other) {
        reply.result = -1;
        reply.error_number = ENOTTY;
    } else if (request.kind == Request_kind::transfer && reply.result == 0) {
        reply.received =
            answered_ < script_.size() ? script_[answered_] : default_answer_(request.sent);
        ++answered_;
        reply.received.resize(request.record.len); // a shorter answer leaves the rest zero
        reply.result = request.record.len;
    }
    return reply;
}

void Spi_board::answer(UMockdevIoctlClient* client)
{
    Request request;
    request.at = std::chrono::steady_clock::now();
    request.number = umockdev_ioctl_client_get_request(client);
    request.kind = kind_of(request.number);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    UMockdevIoctlData* value = nullptr;
    UMockdevIoctlData* record = nullptr;
    UMockdevIoctlData* rx = nullptr;
    switch (request.kind) {
    case Request_kind::write_mode:
    case Request_kind::write_bits_per_word:
        value = resolve(arg, 0, 1);
        request.value = value != nullptr ? *value->data : 0;
        break;
    case Request_kind::write_max_speed:
        value = resolve(arg, 0, sizeof(std::uint32_t));
        if (value != nullptr) {
            std::memcpy(&request.value, value->data, sizeof(std::uint32_t));
        }
        break;
    case Request_kind::transfer:
        record = resolve(arg, 0, sizeof(spi_ioc_transfer));
        if (record != nullptr) {
            // Copied before the buffers are resolved: resolving rewrites their pointers.
            std::memcpy(&request.record, record->data, sizeof(spi_ioc_transfer));
            if (UMockdevIoctlData* tx =
                    resolve(record, offsetof(spi_ioc_transfer, tx_buf), request.record.len)) {
                request.sent.assign(tx->data, tx->data + request.record.len);
                unref(tx);
            }
            rx = resolve(record, offsetof(spi_ioc_transfer, rx_buf), request.record.len);
        }
        break;
    case Request_kind::other:
        break;
    }

    const Reply reply = reply_to(request);
    if (rx != nullptr && reply.result >= 0) {
        std::copy(reply.received.begin(), reply.received.end(), rx->data);
    }
    umockdev_ioctl_client_complete(client, reply.result, reply.error_number);
    // Once the program has its answer, so that whatever an observer does (such as
    // stopping the program) comes after the transfer.
    if (request.kind == Request_kind::transfer && reply.result >= 0) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Transfer_observer& observer : observers_) {
            observer(request, reply.received);
        }
    }
    unref(value);
    unref(rx);
    unref(record);
}

} // namespace sim_board

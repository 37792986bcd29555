// The requests on the SPI node as umockdev hands them over: the ioctl's number and the
// program's memory it names, read in; the board's answer written back into the program.
#include "Spi_board.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace sim_board {
namespace {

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
    watch_->catch_up(); // a program's write into the board's sysfs comes first
    Request request;
    request.at = std::chrono::steady_clock::now();
    request.number = umockdev_ioctl_client_get_request(client);
    request.chip_select = chip_select_of(client);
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
        reply = reply_to(request, client);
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
    finish(client, request, reply);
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
    watch_->catch_up(); // a program's write into the board's sysfs comes first
    Request request;
    request.at = std::chrono::steady_clock::now();
    request.kind = kind;
    request.chip_select = chip_select_of(client);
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
    Reply reply = reply_to(request, client);
    if (reply.result > 0 && kind == Request_kind::read && !reply.received.empty()) {
        umockdev_ioctl_data_update(data, 0, reply.received[0].data(),
                                   static_cast<int>(reply.received[0].size()));
    }
    finish(client, request, reply);
}

void Spi_board::finish(UMockdevIoctlClient* client, const Request& request, const Reply& reply)
{
    const auto due = request.at + reply.bus_time;
    {
        // Behind those still waiting, in the order they came, as the bus carries one
        // message at a time and the observers see them so.
        const std::lock_guard<std::mutex> hold(pending_lock_);
        if (!pending_.empty() || (reply.result >= 0 && std::chrono::steady_clock::now() < due)) {
            pending_.push_back(
                {due, static_cast<UMockdevIoctlClient*>(g_object_ref(client)), request, reply});
            pending_due_.notify_all();
            return;
        }
    }
    umockdev_ioctl_client_complete(client, reply.result, reply.error_number);
    show(request, reply);
}

void Spi_board::complete_due()
{
    std::unique_lock<std::mutex> hold(pending_lock_);
    for (;;) {
        if (pending_.empty()) {
            if (ending_) {
                return;
            }
            pending_due_.wait(hold);
            continue;
        }
        // Once the board ends, what waits is answered at once.
        const auto due = pending_.front().due;
        if (!ending_ && std::chrono::steady_clock::now() < due) {
            pending_due_.wait_until(hold, due);
            continue;
        }
        // Left first in the queue until its observers have seen it.
        const Pending& first = pending_.front();
        hold.unlock();
        umockdev_ioctl_client_complete(first.client, first.reply.result, first.reply.error_number);
        show(first.request, first.reply);
        g_object_unref(first.client);
        hold.lock();
        pending_.pop_front();
    }
}

} // namespace sim_board

// What spidev and the SPI core make of each request: the settings as spidev keeps them,
// the checks that refuse a message, and the bus that runs it with chip select.
#include "Spi_board.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>

namespace sim_board {
namespace {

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

// The rate a transfer at speed_hz (at most the controller's maximum) runs at: on a
// controller that divides its clock, the clock over the even divider that the DesignWare
// driver computes ((DIV_ROUND_UP(clock, speed) + 1) & 0xfffe), kept within the divider's 16
// bits.
std::uint32_t run_speed(const Spi_controller& controller, std::uint32_t speed_hz)
{
    if (controller.divided_clock_hz == 0 || speed_hz == 0) {
        return speed_hz;
    }
    const std::uint64_t clock = controller.divided_clock_hz;
    const std::uint64_t divider = ((clock + speed_hz - 1) / speed_hz + 1) & ~std::uint64_t{1};
    return static_cast<std::uint32_t>(clock / std::clamp<std::uint64_t>(divider, 2, 0xfffe));
}

} // namespace

Spi_board::Reply Spi_board::reply_to(Request& request, UMockdevIoctlClient* client)
{
    std::lock_guard<std::mutex> hold(log_.lock());
    sweep();
    current_ = request.chip_select;
    Reply reply;
    const int injected = log_.count(request.kind);
    // spidev's checks before it looks for its device: the ioctl's type, read()'s and
    // write()'s count.
    const bool spidev_type =
        request.kind != Request_kind::other || _IOC_TYPE(request.number) == SPI_IOC_MAGIC;
    const bool too_long =
        (request.kind == Request_kind::read || request.kind == Request_kind::write) &&
        request.value > controller_.bufsiz;
    if (shut_down(client) && spidev_type && !too_long) {
        reply.result = -1;
        reply.error_number = ESHUTDOWN;
    } else if (injected != 0) {
        reply.result = -1;
        reply.error_number = injected;
    } else {
        if (request.kind == Request_kind::transfer || request.kind == Request_kind::read ||
            request.kind == Request_kind::write) {
            run_message(request, reply);
        } else {
            apply_setting(request, reply);
        }
    }
    log_.keep(request);
    return reply;
}

void Spi_board::apply_setting(const Request& request, Reply& reply)
{
    auto refuse = [&reply](int error_number) {
        reply.result = -1;
        reply.error_number = error_number;
    };
    std::uint32_t mode = spidev().settings.mode;
    std::uint8_t bits = spidev().settings.bits_per_word;
    switch (request.number) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_MODE32:
        // Chip select on a GPIO: the CS_HIGH that spidev set itself is not shown.
        reply.setting = spidev().settings.mode & spidev_mode_mask &
                        ~(controller_.gpio_chip_select ? std::uint32_t{SPI_CS_HIGH} : 0U);
        return;
    case SPI_IOC_RD_LSB_FIRST:
        reply.setting = (spidev().settings.mode & SPI_LSB_FIRST) != 0 ? 1 : 0;
        return;
    case SPI_IOC_RD_BITS_PER_WORD:
        reply.setting = spidev().settings.bits_per_word;
        return;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        reply.setting = spidev().settings.speed_hz;
        return;
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_MODE32:
        if ((request.value & ~spidev_mode_mask) != 0) {
            return refuse(EINVAL);
        }
        mode = (request.value | (spidev().settings.mode & ~spidev_mode_mask)) & SPI_MODE_USER_MASK;
        // A GPIO chip select's polarity is the GPIO's (active low): spidev sets CS_HIGH
        // for it, whatever the program asks.
        if (controller_.gpio_chip_select) {
            mode |= SPI_CS_HIGH;
        }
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
        spidev().settings.speed_hz = request.value;
        return;
    default:
        // spidev's own type but no request of its own: ENOTTY, as for any other type.
        return refuse(ENOTTY);
    }
    if (const int refused = set_up(controller_, mode, bits); refused != 0) {
        return refuse(refused);
    }
    spidev().settings.mode = mode;
    spidev().settings.bits_per_word = bits;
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
    if ((spidev().settings.mode & SPI_3WIRE) != 0 && tx && rx) {
        return EINVAL; // one data line: half duplex only
    }
    t.bits_per_word =
        t.record.bits_per_word != 0 ? t.record.bits_per_word : spidev().settings.bits_per_word;
    t.speed_hz = t.record.speed_hz != 0 ? t.record.speed_hz : spidev().settings.speed_hz;
    t.speed_hz = run_speed(controller_, std::min(t.speed_hz, controller_.max_speed_hz));
    if (t.bits_per_word > 32 ||
        (controller_.bits_per_word_mask & (1U << (t.bits_per_word - 1))) == 0) {
        return EINVAL;
    }
    const std::uint8_t tx_nbits = t.record.tx_nbits != 0 ? t.record.tx_nbits : 1;
    const std::uint8_t rx_nbits = t.record.rx_nbits != 0 ? t.record.rx_nbits : 1;
    if ((tx && !width_allowed(tx_nbits, spidev().settings.mode, SPI_TX_DUAL, SPI_TX_QUAD)) ||
        (rx && !width_allowed(rx_nbits, spidev().settings.mode, SPI_RX_DUAL, SPI_RX_QUAD))) {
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
    // Past what spidev's buffers bound (transfers without buffers), the board's own bound
    // on the bytes it clocks for one message, which it holds in memory.
    if (total > controller_.message_max) {
        return refuse(EMSGSIZE);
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
        t.chip_select = current_;
        if (held_cs_ >= 0 && held_cs_ != static_cast<int>(current_)) {
            // The other device's chip select, held since its message: released first.
            if (held_cs_ == 0 && device_) {
                device_->release();
            }
            held_cs_ = -1;
        }
        t.cs_held_before = held_cs_ >= 0;
        t.mode = wire_mode();
        const bool release = t.record.cs_change != 0 ? !last : last;
        reply.received.push_back(clock(t.sent, !t.cs_held_before, release));
        held_cs_ = release ? -1 : static_cast<int>(current_);
        t.cs_held_after = !release;
        t.gap_after_ns = t.record.delay_usecs * 1000U +
                         (t.record.cs_change != 0 && !last ? cs_change_gap_ns : 0);
        reply.bus_time += bus_time(t);
    }
    reply.result = static_cast<long>(total);
}

// The mode as the bus shows it: a GPIO chip select is active low whatever CS_HIGH says.
std::uint32_t Spi_board::wire_mode() const
{
    return controller_.gpio_chip_select ? spidev().settings.mode & ~std::uint32_t{SPI_CS_HIGH}
                                        : spidev().settings.mode;
}

// A transfer's time on the bus: its words at its speed, the delay between words, then
// its delay and chip select's change after it.
std::chrono::nanoseconds Spi_board::bus_time(const Transfer& t)
{
    const std::uint64_t word_bytes = t.bits_per_word <= 8 ? 1 : t.bits_per_word <= 16 ? 2 : 4;
    const std::uint64_t words = (t.record.len + word_bytes - 1) / word_bytes;
    const std::uint64_t clocked_ns =
        t.speed_hz == 0 ? 0 : words * t.bits_per_word * 1'000'000'000ULL / t.speed_hz;
    const std::uint64_t word_delays_ns =
        words > 1 ? (words - 1) * t.record.word_delay_usecs * 1000ULL : 0;
    return std::chrono::nanoseconds(clocked_ns + word_delays_ns + t.gap_after_ns);
}

// One transfer on the bus: the script's next answer, or the device's, or the default one.
Bytes Spi_board::clock(const Bytes& sent, bool select, bool release)
{
    if (current_ != 0) {
        return Bytes(sent.size(), 0x00); // nothing on chip select 1 drives MISO
    }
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
    std::lock_guard<std::mutex> hold(log_.lock());
    for (std::size_t i = 0; i < request.message.size(); ++i) {
        Request one = request;
        one.record = request.message[i].record;
        one.sent = request.message[i].sent;
        one.message = {request.message[i]};
        log_.show(one, reply.received.at(i));
    }
}
} // namespace sim_board

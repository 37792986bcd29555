#include "Stock_mcp3564.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <numbers>

namespace sim_board {
namespace {

enum Address : std::uint8_t {
    adcdata = 0x0,
    config0 = 0x1,
    config3 = 0x4,
    irq = 0x5,
    lock = 0xD,
    last = 0xF,
};

constexpr std::uint32_t en_fastcmd = 1U << 1U; // IRQ's: fast commands carried out

constexpr std::uint8_t unlocked = 0xA5; // LOCK's value that lets the registers be written

// CONFIG0's ADC_MODE (bits 1:0) and CONFIG3's CONV_MODE (7:6) and DATA_FORMAT (5:4).
constexpr std::uint32_t adc_mode_mask = 0b11;
constexpr std::uint32_t mode_shutdown = 0b00;
constexpr std::uint32_t mode_standby = 0b10;
constexpr std::uint32_t mode_conversion = 0b11;

// CONFIG0 with its ADC_MODE set to mode.
std::uint32_t with_adc_mode(std::uint32_t config, std::uint32_t mode)
{
    return (config & ~adc_mode_mask) | mode;
}

double slow_sine()
{
    using namespace std::chrono;
    const double t = duration<double>(steady_clock::now().time_since_epoch()).count();
    return 0.25 * std::sin(2 * std::numbers::pi * t / 8.0);
}

} // namespace

const std::array<Stock_mcp3564::Register, 16>& Stock_mcp3564::register_map()
{
    static const std::array<Register, 16> map = {{
        {0x0, 3, 0x000000, false}, // ADCDATA (4 bytes in the 32-bit data formats)
        {0x1, 1, 0xC0, true},      // CONFIG0
        {0x2, 1, 0x0C, true},      // CONFIG1
        {0x3, 1, 0x8B, true},      // CONFIG2
        {0x4, 1, 0x00, true},      // CONFIG3
        {0x5, 1, 0x73, true},      // IRQ
        {0x6, 1, 0x01, true},      // MUX
        {0x7, 3, 0x000000, true},  // SCAN
        {0x8, 3, 0x000000, true},  // TIMER
        {0x9, 3, 0x000000, true},  // OFFSETCAL
        {0xA, 3, 0x800000, true},  // GAINCAL
        {0xB, 3, 0x900000, true},  // RESERVED
        {0xC, 1, 0x50, true},      // RESERVED
        {0xD, 1, 0xA5, true},      // LOCK
        {0xE, 2, 0x000F, false},   // RESERVED: the MCP3564's device identification
        {0xF, 2, 0x0000, false},   // CRCCFG
    }};
    return map;
}

Stock_mcp3564::Stock_mcp3564(Input input) : input_(input ? std::move(input) : Input(slow_sine))
{
    reset();
}

Stock_mcp3564::Stock_mcp3564(Codes codes) : input_(slow_sine), codes_(std::move(codes.next))
{
    reset();
}

void Stock_mcp3564::reset()
{
    for (const Register& r : register_map()) {
        registers_.at(r.address) = r.reset;
    }
    data_ready_ = false;
    power_on_ = true;
}

void Stock_mcp3564::select()
{
    phase_ = Phase::command;
}

void Stock_mcp3564::release()
{
    phase_ = Phase::command;
}

Bytes Stock_mcp3564::exchange(const Bytes& sent)
{
    Bytes received;
    received.reserve(sent.size());
    std::transform(sent.begin(), sent.end(), std::back_inserter(received),
                   [this](std::uint8_t byte) {
                       return phase_ == Phase::command ? command(byte) : next(byte);
                   });
    return received;
}

// 0 0, the address bit 1 and its complement, the address bit 0, then DR_STATUS, CRCCFG_STATUS
// and POR_STATUS, each active low.
std::uint8_t Stock_mcp3564::status() const
{
    const unsigned a1 = (device_address >> 1) & 1U;
    const unsigned a0 = device_address & 1U;
    // The data sheet's layout, bit by bit, whatever the address: at the default one, a1 is 0.
    // cppcheck-suppress badBitmaskCheck
    return static_cast<std::uint8_t>(a1 << 5U | (a1 ^ 1U) << 4U | a0 << 3U |
                                     (data_ready_ || converting() ? 0U : 1U) << 2U | 1U << 1U |
                                     (power_on_ ? 0U : 1U));
}

std::uint8_t Stock_mcp3564::command(std::uint8_t byte)
{
    if (byte >> 6U != device_address) {
        phase_ = Phase::ignored;
        return 0x00;
    }
    const std::uint8_t out = status();
    power_on_ = false;
    address_ = static_cast<std::uint8_t>((byte >> 2U) & 0xFU);
    switch (byte & 0b11U) {
    case 0b00:
        if ((registers_.at(irq) & en_fastcmd) != 0) {
            fast_command(address_);
        }
        phase_ = Phase::done;
        break;
    case 0b01:
    case 0b11:
        incremental_ = (byte & 0b11U) == 0b11;
        phase_ = Phase::reading;
        left_ = 0;
        break;
    default:
        phase_ = Phase::writing;
        shift_ = 0;
        left_ = size_of(address_);
        break;
    }
    return out;
}

std::uint8_t Stock_mcp3564::next(std::uint8_t byte)
{
    switch (phase_) {
    case Phase::reading: {
        if (left_ == 0) {
            shift_ = read_value(address_);
            left_ = size_of(address_);
        }
        --left_;
        const auto out = static_cast<std::uint8_t>(shift_ >> (8 * left_));
        if (left_ == 0 && incremental_) {
            address_ = static_cast<std::uint8_t>((address_ + 1) & last);
        }
        return out;
    }
    case Phase::writing:
        shift_ = shift_ << 8U | byte;
        if (--left_ == 0) {
            const Register& r = register_map().at(address_);
            if (r.writable && (registers_.at(lock) == unlocked || address_ == lock)) {
                registers_.at(address_) = shift_ & (r.size == 3   ? 0xFFFFFFU
                                                    : r.size == 2 ? 0xFFFFU
                                                                  : 0xFFU);
            }
            // Incremental writes go on through the writable registers, CONFIG0 to LOCK.
            address_ =
                address_ >= lock ? std::uint8_t{config0} : static_cast<std::uint8_t>(address_ + 1);
            shift_ = 0;
            left_ = size_of(address_);
        }
        return 0x00;
    default:
        return 0x00; // nothing drives MISO
    }
}

void Stock_mcp3564::fast_command(std::uint8_t code)
{
    std::uint32_t& config = registers_.at(config0);
    switch (code) {
    case 0b1010: // conversion start or restart
        config = with_adc_mode(config, mode_conversion);
        break;
    case 0b1011: // standby
        config = with_adc_mode(config, mode_standby);
        break;
    case 0b1100: // shutdown
        config = with_adc_mode(config, mode_shutdown);
        break;
    case 0b1101: // full shutdown: CONFIG0 all zeros
        config = 0x00;
        break;
    case 0b1110: // device full reset
        reset();
        break;
    default: // no command
        break;
    }
}

bool Stock_mcp3564::converting() const
{
    return (registers_.at(config0) & adc_mode_mask) == mode_conversion;
}

std::size_t Stock_mcp3564::size_of(std::uint8_t address) const
{
    if (address == adcdata) {
        return ((registers_.at(config3) >> 4U) & 0b11U) == 0 ? 3 : 4;
    }
    return register_map().at(address).size;
}

void Stock_mcp3564::convert()
{
    if (codes_) {
        coded_ = codes_();
        registers_.at(adcdata) = coded_ & 0xFFFFFFU;
    } else {
        convert_input();
    }
    data_ready_ = true;
    // One-shot conversions (CONV_MODE 0x, 10) leave the converter in shutdown or standby.
    const std::uint32_t conv_mode = (registers_.at(config3) >> 6U) & 0b11U;
    if (conv_mode != 0b11) {
        std::uint32_t& config = registers_.at(config0);
        config = with_adc_mode(config, conv_mode == 0b10 ? mode_standby : mode_shutdown);
    }
}

void Stock_mcp3564::convert_input()
{
    const double fraction = std::fmax(-1.0, std::fmin(input_(), 1.0));
    const auto code = static_cast<std::int32_t>(std::lround(fraction * 8'388'607.0));
    registers_.at(adcdata) = static_cast<std::uint32_t>(code) & 0xFFFFFFU;
}

std::uint32_t Stock_mcp3564::read_value(std::uint8_t address)
{
    if (address == irq) {
        // DR_STATUS, CRCCFG_STATUS and POR_STATUS in bits 6:4, as in the status byte.
        const std::uint32_t flags = (status() & 0b111U) << 4U;
        return (registers_.at(irq) & ~0x70U) | flags;
    }
    if (address != adcdata) {
        return registers_.at(address);
    }
    if (converting()) {
        convert();
    }
    data_ready_ = false;
    const std::uint32_t data = registers_.at(adcdata);
    if (codes_) {
        // The code as given, in whichever format: its low 24 bits in the 24-bit one.
        return size_of(adcdata) == 3 ? data : coded_;
    }
    const std::uint32_t sign = (data & 0x800000U) != 0 ? 0xFFU : 0x00U;
    switch ((registers_.at(config3) >> 4U) & 0b11U) {
    case 0b01: // 24 bits, then 8 zeros
        return data << 8U;
    case 0b10: // sign extended to 32 bits
        return sign << 24U | data;
    case 0b11: // channel 0 in bits 31:28, the sign in 27:24
        return (sign & 0x0FU) << 24U | data;
    default:
        return data;
    }
}

} // namespace sim_board

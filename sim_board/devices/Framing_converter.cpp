#include "Framing_converter.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

namespace sim_board::framing {

std::uint32_t slow_sine()
{
    using namespace std::chrono;
    const double t = duration<double>(steady_clock::now().time_since_epoch()).count();
    const double scale = full_scale;
    return static_cast<std::uint32_t>(scale / 2 +
                                      scale / 4 * std::sin(2 * std::numbers::pi * t / 8.0));
}

Answer converter(Source source)
{
    return [source = std::move(source)](const Bytes& sent) -> Bytes {
        if (sent.size() != 1 + data_bytes || sent[0] != data_read) {
            return {};
        }
        const std::uint32_t value = source() & full_scale;
        return {0x00, static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)};
    };
}

} // namespace sim_board::framing

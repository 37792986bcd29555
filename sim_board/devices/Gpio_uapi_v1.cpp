// The GPIO character device's uAPI v1, as older clients (libgpiod 1.6) speak it: line
// information, line handles and their values and configuration, answered in v2's terms.
#include "Gpio_chips.h"

#include "Gpio_uapi.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sim_board {

using gpio_uapi::as_v2;
using gpio_uapi::v1_info;

namespace {

constexpr std::uint32_t v1_valid_flags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
    GPIOHANDLE_REQUEST_BIAS_DISABLE | GPIOHANDLE_REQUEST_OPEN_DRAIN |
    GPIOHANDLE_REQUEST_OPEN_SOURCE;

// linehandle_validate_flags.
int validate_v1_flags(std::uint32_t flags)
{
    const bool input = (flags & GPIOHANDLE_REQUEST_INPUT) != 0;
    const bool output = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0;
    const std::uint32_t drive =
        flags & (GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE);
    const std::uint32_t bias =
        flags & (GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
                 GPIOHANDLE_REQUEST_BIAS_DISABLE);
    if ((flags & ~v1_valid_flags) != 0 || (input && output) ||
        drive == (GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE) ||
        (drive != 0 && !output) || (bias != 0 && !input && !output) || std::popcount(bias) > 1) {
        return EINVAL;
    }
    return 0;
}

// v1's request flags in v2's terms.
std::uint64_t v2_flags(std::uint32_t v1)
{
    std::uint64_t flags = 0;
    const std::pair<std::uint32_t, std::uint64_t> pairs[] = {
        {GPIOHANDLE_REQUEST_INPUT, GPIO_V2_LINE_FLAG_INPUT},
        {GPIOHANDLE_REQUEST_OUTPUT, GPIO_V2_LINE_FLAG_OUTPUT},
        {GPIOHANDLE_REQUEST_ACTIVE_LOW, GPIO_V2_LINE_FLAG_ACTIVE_LOW},
        {GPIOHANDLE_REQUEST_OPEN_DRAIN, GPIO_V2_LINE_FLAG_OPEN_DRAIN},
        {GPIOHANDLE_REQUEST_OPEN_SOURCE, GPIO_V2_LINE_FLAG_OPEN_SOURCE},
        {GPIOHANDLE_REQUEST_BIAS_PULL_UP, GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
        {GPIOHANDLE_REQUEST_BIAS_PULL_DOWN, GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
        {GPIOHANDLE_REQUEST_BIAS_DISABLE, GPIO_V2_LINE_FLAG_BIAS_DISABLED}};
    for (const auto& [from, to] : pairs) {
        if ((v1 & from) != 0) {
            flags |= to;
        }
    }
    return flags;
}

} // namespace

// The v1 line information of a v2 one (gpio_v2_line_info_to_v1).
gpioline_info gpio_uapi::v1_info(const gpio_v2_line_info& info)
{
    gpioline_info v1{};
    std::memcpy(v1.name, info.name, sizeof v1.name);
    std::memcpy(v1.consumer, info.consumer, sizeof v1.consumer);
    v1.line_offset = info.offset;
    const std::pair<std::uint64_t, std::uint32_t> pairs[] = {
        {GPIO_V2_LINE_FLAG_USED, GPIOLINE_FLAG_KERNEL},
        {GPIO_V2_LINE_FLAG_OUTPUT, GPIOLINE_FLAG_IS_OUT},
        {GPIO_V2_LINE_FLAG_ACTIVE_LOW, GPIOLINE_FLAG_ACTIVE_LOW},
        {GPIO_V2_LINE_FLAG_OPEN_DRAIN, GPIOLINE_FLAG_OPEN_DRAIN},
        {GPIO_V2_LINE_FLAG_OPEN_SOURCE, GPIOLINE_FLAG_OPEN_SOURCE},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, GPIOLINE_FLAG_BIAS_PULL_UP},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, GPIOLINE_FLAG_BIAS_PULL_DOWN},
        {GPIO_V2_LINE_FLAG_BIAS_DISABLED, GPIOLINE_FLAG_BIAS_DISABLE}};
    for (const auto& [from, to] : pairs) {
        if ((info.flags & from) != 0) {
            v1.flags |= to;
        }
    }
    return v1;
}

// A v1 line request in v2's form: offsets, count, flags, consumer.
gpio_v2_line_request gpio_uapi::as_v2(const gpiohandle_request& v1)
{
    gpio_v2_line_request request{};
    request.num_lines = v1.lines;
    std::copy(std::begin(v1.lineoffsets), std::end(v1.lineoffsets), request.offsets);
    request.config.flags = v2_flags(v1.flags);
    std::memcpy(request.consumer, v1.consumer_label, sizeof v1.consumer_label);
    return request;
}

Gpio_chips::Reply Gpio_chips::v1_line_info(std::size_t chip, void* data) const
{
    gpioline_info asked{};
    std::memcpy(&asked, data, sizeof asked);
    if (asked.line_offset >= chips_.at(chip).lines.size()) {
        return {-1, EINVAL};
    }
    const gpioline_info info = v1_info(line_info(chip, asked.line_offset));
    std::memcpy(data, &info, sizeof info);
    return {};
}

Gpio_chips::Reply Gpio_chips::v1_line_request(UMockdevIoctlClient* client, std::size_t chip,
                                              gpio_v2_line_request as_v2, void* data)
{
    auto* wanted = static_cast<gpiohandle_request*>(data);
    if (wanted->lines == 0 || wanted->lines > GPIOHANDLES_MAX) {
        return {-1, EINVAL};
    }
    if (const int invalid = validate_v1_flags(wanted->flags); invalid != 0) {
        return {-1, invalid};
    }
    if ((wanted->flags & GPIOHANDLE_REQUEST_OUTPUT) != 0) {
        // The default values, as the one output-values attribute of v2.
        as_v2.config.num_attrs = 1;
        as_v2.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        as_v2.config.attrs[0].mask = ~0ULL;
        for (unsigned i = 0; i < wanted->lines; ++i) {
            if (wanted->default_values[i] != 0) {
                as_v2.config.attrs[0].attr.values |= 1ULL << i;
            }
        }
    }
    return grant(client, chip, as_v2, true, wanted->fd);
}

Gpio_chips::Reply Gpio_chips::v1_event_request(UMockdevIoctlClient* client, std::size_t chip,
                                               void* data)
{
    auto* wanted = static_cast<gpioevent_request*>(data);
    const std::uint32_t flags = wanted->handleflags;
    const std::vector<Line>& lines = chips_.at(chip).lines;
    // lineevent_create's checks, in its order: no events of an output.
    if (wanted->lineoffset >= lines.size() || (flags & ~v1_valid_flags) != 0 ||
        (wanted->eventflags & ~GPIOEVENT_REQUEST_BOTH_EDGES) != 0 ||
        (flags & (GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN |
                  GPIOHANDLE_REQUEST_OPEN_SOURCE)) != 0 ||
        std::popcount(flags & (GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
                               GPIOHANDLE_REQUEST_BIAS_DISABLE)) > 1) {
        return {-1, EINVAL};
    }
    if (lines[wanted->lineoffset].requested) {
        return {-1, EBUSY};
    }
    // A line without an interrupt has no events.
    if (!chips_.at(chip).layout.interrupts) {
        return {-1, ENODEV};
    }
    gpio_v2_line_request as_v2{};
    as_v2.num_lines = 1;
    as_v2.offsets[0] = wanted->lineoffset;
    as_v2.config.flags = v2_flags(flags) | GPIO_V2_LINE_FLAG_INPUT;
    if ((wanted->eventflags & GPIOEVENT_REQUEST_RISING_EDGE) != 0) {
        as_v2.config.flags |= GPIO_V2_LINE_FLAG_EDGE_RISING;
    }
    if ((wanted->eventflags & GPIOEVENT_REQUEST_FALLING_EDGE) != 0) {
        as_v2.config.flags |= GPIO_V2_LINE_FLAG_EDGE_FALLING;
    }
    std::memcpy(as_v2.consumer, wanted->consumer_label, sizeof wanted->consumer_label);
    return grant(client, chip, as_v2, true, wanted->fd, true);
}

Gpio_chips::Reply Gpio_chips::v1_get_values(const Held& held, void* data) const
{
    gpiohandle_data values{};
    for (unsigned i = 0; i < held.offsets.size(); ++i) {
        values.values[i] = static_cast<__u8>(logical(held, i));
    }
    std::memcpy(data, &values, sizeof values);
    return {};
}

Gpio_chips::Reply Gpio_chips::v1_set_values(const Held& held, const gpiohandle_data& values)
{
    // All the lines were asked for alike: the first tells whether they are outputs.
    if (!is_output(held, 0)) {
        return {-1, EPERM};
    }
    for (unsigned i = 0; i < held.offsets.size(); ++i) {
        set_logical(held, i, values.values[i]);
    }
    return {};
}

Gpio_chips::Reply Gpio_chips::v1_set_config(const Held& held, const gpiohandle_config& config)
{
    if (const int invalid = validate_v1_flags(config.flags); invalid != 0) {
        return {-1, invalid};
    }
    if ((config.flags & (GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT)) == 0) {
        return {-1, EINVAL};
    }
    for (unsigned i = 0; i < held.offsets.size(); ++i) {
        configure(held.chip, held.offsets[i], v2_flags(config.flags),
                  config.default_values[i] != 0 ? 1 : 0);
        notify(held.chip, held.offsets[i], GPIOLINE_CHANGED_CONFIG);
    }
    return {};
}
} // namespace sim_board

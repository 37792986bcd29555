// The GPIO character device's uAPI v2: line information, line requests and the requests
// on a line's descriptor (values, configuration), with the kernel's checks.
#include "Gpio_chips.h"

#include "Gpio_uapi.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace sim_board {

using gpio_uapi::bias_flags;
using gpio_uapi::direction_flags;
using gpio_uapi::drive_flags;
using gpio_uapi::edge_flags;
using gpio_uapi::flags_of;
using gpio_uapi::output_value_of;

namespace {

constexpr std::uint64_t valid_flags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | gpio_uapi::direction_flags | gpio_uapi::drive_flags |
    gpio_uapi::bias_flags | gpio_uapi::edge_flags | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;

template <typename T> bool all_zero(const T& field)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
    return std::all_of(bytes, bytes + sizeof field, [](unsigned char b) { return b == 0; });
}

bool debounced(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return true;
        }
    }
    return false;
}

// gpio_v2_line_flags_validate, for a kernel built without hardware timestamps.
int validate_flags(std::uint64_t flags)
{
    if ((flags & ~valid_flags) != 0) {
        return EINVAL;
    }
    if ((flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE) != 0) {
        return EOPNOTSUPP;
    }
    const bool input = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
    const bool output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    if ((input && output) || ((flags & edge_flags) != 0 && !input) ||
        (flags & drive_flags) == drive_flags || ((flags & drive_flags) != 0 && !output) ||
        ((flags & bias_flags) != 0 && !input && !output) || std::popcount(flags & bias_flags) > 1) {
        return EINVAL;
    }
    return 0;
}

// gpio_v2_line_config_validate.
int validate_config(const gpio_v2_line_config& config, unsigned lines)
{
    if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !all_zero(config.padding)) {
        return EINVAL;
    }
    for (unsigned a = 0; a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (a < config.num_attrs ? config.attrs[a].attr.padding != 0 : !all_zero(config.attrs[a])) {
            return EINVAL;
        }
    }
    for (unsigned i = 0; i < lines; ++i) {
        const std::uint64_t flags = flags_of(config, i);
        if (const int error = validate_flags(flags); error != 0) {
            return error;
        }
        if (debounced(config, i) && (flags & GPIO_V2_LINE_FLAG_INPUT) == 0) {
            return EINVAL;
        }
    }
    return 0;
}

} // namespace

std::uint64_t gpio_uapi::flags_of(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return config.attrs[a].attr.flags;
        }
    }
    return config.flags;
}

std::uint32_t gpio_uapi::debounce_of(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return config.attrs[a].attr.debounce_period_us;
        }
    }
    return 0;
}

int gpio_uapi::output_value_of(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return (config.attrs[a].attr.values & (1ULL << i)) != 0 ? 1 : 0;
        }
    }
    return 0;
}

Gpio_chips::Reply Gpio_chips::v2_line_info(std::size_t chip, void* data) const
{
    gpio_v2_line_info asked{};
    std::memcpy(&asked, data, sizeof asked);
    if (!all_zero(asked.padding) || asked.offset >= chips_.at(chip).lines.size()) {
        return {-1, EINVAL};
    }
    const gpio_v2_line_info info = line_info(chip, asked.offset);
    std::memcpy(data, &info, sizeof info);
    return {};
}

Gpio_chips::Reply Gpio_chips::v2_line_request(UMockdevIoctlClient* client, std::size_t chip,
                                              void* data)
{
    auto* wanted = static_cast<gpio_v2_line_request*>(data);
    if (wanted->num_lines == 0 || wanted->num_lines > GPIO_V2_LINES_MAX ||
        !all_zero(wanted->padding)) {
        return {-1, EINVAL};
    }
    if (const int invalid = validate_config(wanted->config, wanted->num_lines); invalid != 0) {
        return {-1, invalid};
    }
    return grant(client, chip, *wanted, false, wanted->fd);
}

Gpio_chips::Reply Gpio_chips::v2_get_values(const Held& held, gpio_v2_line_values& values) const
{
    values.bits = 0;
    bool any = false;
    for (unsigned i = 0; i < held.offsets.size(); ++i) {
        if ((values.mask & (1ULL << i)) != 0) {
            any = true;
            values.bits |= logical(held, i) != 0 ? 1ULL << i : 0;
        }
    }
    return any ? Reply{} : Reply{-1, EINVAL};
}

Gpio_chips::Reply Gpio_chips::v2_set_values(const Held& held, const gpio_v2_line_values& values)
{
    std::vector<unsigned> set;
    for (unsigned i = 0; i < held.offsets.size(); ++i) {
        if ((values.mask & (1ULL << i)) != 0) {
            if (!is_output(held, i)) {
                return {-1, EPERM};
            }
            set.push_back(i);
        }
    }
    if (set.empty()) {
        return {-1, EINVAL};
    }
    for (unsigned i : set) {
        set_logical(held, i, (values.bits & (1ULL << i)) != 0 ? 1 : 0);
    }
    return {};
}

Gpio_chips::Reply Gpio_chips::v2_set_config(const Held& held, const gpio_v2_line_config& config)
{
    const auto count = static_cast<unsigned>(held.offsets.size());
    if (const int invalid = validate_config(config, count); invalid != 0) {
        return {-1, invalid};
    }
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t flags = flags_of(config, i);
        // Edges and debounce only where the line has an interrupt.
        if (((flags & edge_flags) != 0 || gpio_uapi::debounce_of(config, i) != 0) &&
            !chips_.at(held.chip).layout.interrupts) {
            return {-1, ENXIO};
        }
        // Lines not made an input or an output are left as they are.
        if ((flags & direction_flags) != 0) {
            configure(held.chip, held.offsets[i], flags, output_value_of(config, i));
            // An input takes the period asked for (edge_detector_update); an output has
            // none (edge_detector_stop).
            debounce(held.chip, held.offsets[i],
                     (flags & GPIO_V2_LINE_FLAG_INPUT) != 0 ? gpio_uapi::debounce_of(config, i)
                                                            : 0);
        }
        notify(held.chip, held.offsets[i], GPIO_V2_LINE_CHANGED_CONFIG);
    }
    return {};
}
} // namespace sim_board

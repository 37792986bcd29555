// The requests a chip's descriptor and a line's are put, dispatched to their answers (the
// chips' own, of their line library, never recorded; the kernel's, recorded and failed as
// a test asks first).
#include "Gpio_chips.h"

#include "Gpio_line_claim.h"
#include "Gpio_uapi.h"

#include <umockdev.h>

#include <cerrno>
#include <cstring>

namespace sim_board {

using gpio_uapi::as_v2;
using gpio_uapi::copy_text;

Gpio_chips::Reply Gpio_chips::own_request(UMockdevIoctlClient* client, unsigned long number,
                                          const void* data)
{
    Gpio_line_claim claim{};
    std::memcpy(&claim, data, number == gpio_claim_line ? sizeof claim : sizeof claim.id);
    const __u32 id = claim.id;
    const auto held = held_.find(id);
    if (held == held_.end() || held->second.line != nullptr) {
        return {-1, EINVAL};
    }
    if (number == gpio_drop_line) {
        release(id);
    } else {
        // Kept, as the requester is, while the request holds its lines: umockdev lets a
        // client go once its program has closed it.
        held->second.line = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        held->second.pid = claim.pid;
    }
    return {};
}

Gpio_chips::Reply Gpio_chips::chip_request(UMockdevIoctlClient* client, Gpio_request& request,
                                           void* data)
{
    // The board's own requests, from its line library: never recorded.
    if (request.number == gpio_claim_line || request.number == gpio_drop_line) {
        return own_request(client, request.number, data);
    }
    if (request.number == gpio_event_pipe) {
        return event_pipe(client, data);
    }
    // Lines whose program has ended are free before anything is asked of the chip.
    sweep();
    // What the program asked for, as it asked, before any answer.
    if (request.number == GPIO_V2_GET_LINE_IOCTL) {
        std::memcpy(&request.line, data, sizeof request.line);
    } else if (request.number == GPIO_GET_LINEHANDLE_IOCTL) {
        request.line = as_v2(*static_cast<const gpiohandle_request*>(data));
    }
    if (const int injected = record(request); injected != 0) {
        return {-1, injected};
    }
    switch (request.number) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return chip_info(request.chip, data);
    case GPIO_V2_GET_LINEINFO_IOCTL:
        return v2_line_info(request.chip, data);
    case GPIO_GET_LINEINFO_IOCTL:
        return v1_line_info(request.chip, data);
    case GPIO_V2_GET_LINE_IOCTL:
        return v2_line_request(client, request.chip, data);
    case GPIO_GET_LINEHANDLE_IOCTL:
        return v1_line_request(client, request.chip, request.line, data);
    case GPIO_GET_LINEEVENT_IOCTL:
        return v1_event_request(client, request.chip, data);
    case GPIO_V2_GET_LINEINFO_WATCH_IOCTL:
    case GPIO_GET_LINEINFO_WATCH_IOCTL:
    case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
        return watch(client, request.chip, request.number, data);
    default:
        return {-1, EINVAL};
    }
}

Gpio_chips::Reply Gpio_chips::chip_info(std::size_t chip, void* data) const
{
    const Chip& asked = chips_.at(chip);
    if (asked.layout.chipinfo_errno != 0) {
        return {-1, asked.layout.chipinfo_errno};
    }
    gpiochip_info info{};
    copy_text(info.name, sizeof info.name, node(chip).substr(std::strlen("/dev/")));
    copy_text(info.label, sizeof info.label, asked.layout.label);
    info.lines = static_cast<__u32>(asked.lines.size());
    std::memcpy(data, &info, sizeof info);
    return {};
}

Gpio_chips::Reply Gpio_chips::line_request(std::uint32_t id, Gpio_request& request, void* data)
{
    if (request.number == gpio_release_line) {
        // The program is closing the line's descriptor (never recorded).
        release(id);
        return {};
    }
    if (request.number == gpio_event_pipe) {
        return event_pipe(held_.at(id).line, data);
    }
    if (request.number == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        std::memcpy(&request.values, data, sizeof request.values);
    }
    if (const int injected = record(request); injected != 0) {
        return {-1, injected};
    }
    const Held& held = held_.at(id);
    // v1's line events answer their values only.
    if (held.event && request.number != GPIOHANDLE_GET_LINE_VALUES_IOCTL) {
        return {-1, EINVAL};
    }
    // Each kind of line descriptor answers its own uAPI's requests only.
    switch (held.v1 ? 0 : request.number) {
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return v2_get_values(held, *static_cast<gpio_v2_line_values*>(data));
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return v2_set_values(held, request.values);
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return v2_set_config(held, *static_cast<const gpio_v2_line_config*>(data));
    default:
        break;
    }
    switch (held.v1 ? request.number : 0) {
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return v1_get_values(held, data);
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
        return v1_set_values(held, *static_cast<const gpiohandle_data*>(data));
    case GPIOHANDLE_SET_CONFIG_IOCTL:
        return v1_set_config(held, *static_cast<const gpiohandle_config*>(data));
    default:
        return {-1, EINVAL};
    }
}
} // namespace sim_board

// The chips' lines: their state, the requests that hold them, their release.
#include "Gpio_chips.h"

#include "Gpio_line_claim.h"
#include "Gpio_uapi.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace sim_board {

using gpio_uapi::copy_text;
using gpio_uapi::debounce_of;
using gpio_uapi::direction_flags;
using gpio_uapi::edge_flags;
using gpio_uapi::flags_of;
using gpio_uapi::output_value_of;

int Gpio_chips::level(std::size_t chip, unsigned line) const
{
    std::lock_guard<std::mutex> hold(log_.lock());
    return chips_.at(chip).lines.at(line).level;
}

bool Gpio_chips::line_held(std::size_t chip, unsigned line) const
{
    std::lock_guard<std::mutex> hold(log_.lock());
    return std::any_of(held_.begin(), held_.end(), [&](const auto& entry) {
        const Held& h = entry.second;
        return h.chip == chip &&
               std::find(h.offsets.begin(), h.offsets.end(), line) != h.offsets.end() && alive(h);
    });
}

bool Gpio_chips::alive(const Held& held)
{
    UMockdevIoctlClient* client = held.line != nullptr ? held.line : held.requester;
    if (umockdev_ioctl_client_get_connected(client) == FALSE) {
        return false;
    }
    if (held.pid <= 0) {
        return true;
    }
    // A program that ended but was not reaped yet holds nothing either: its descriptors
    // are closed. /proc/PID/stat: "PID (NAME) STATE ...".
    std::ifstream stat("/proc/" + std::to_string(held.pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(") ");
    if (name_end == std::string::npos || name_end + 2 >= text.size()) {
        return false;
    }
    const char state = text[name_end + 2];
    return state != 'Z' && state != 'X';
}

void Gpio_chips::sweep()
{
    std::vector<std::uint32_t> ended;
    for (const auto& [id, held] : held_) {
        if (!alive(held)) {
            ended.push_back(id);
        }
    }
    for (std::uint32_t id : ended) {
        release(id);
    }
}

gpio_v2_line_info Gpio_chips::line_info(std::size_t chip, unsigned offset) const
{
    gpio_v2_line_info info{};
    info.offset = offset;
    const Line& line = chips_.at(chip).lines.at(offset);
    copy_text(info.name, sizeof info.name, line.name);
    copy_text(info.consumer, sizeof info.consumer, line.consumer);
    info.flags = (line.output ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT) |
                 (line.flags & ~direction_flags);
    if (line.requested) {
        info.flags |= GPIO_V2_LINE_FLAG_USED;
    }
    if (line.debounce_us != 0) {
        info.attrs[0].id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
        info.attrs[0].debounce_period_us = line.debounce_us;
        info.num_attrs = 1;
    }
    return info;
}

Gpio_chips::Reply Gpio_chips::grant(UMockdevIoctlClient* client, std::size_t chip,
                                    const gpio_v2_line_request& wanted, bool v1, __s32& fd,
                                    bool event)
{
    std::vector<Line>& lines = chips_.at(chip).lines;
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        const unsigned offset = wanted.offsets[i];
        if (offset >= lines.size()) {
            return {-1, EINVAL};
        }
        // Requested already, also earlier in this same request.
        if (lines[offset].requested ||
            std::find(wanted.offsets, wanted.offsets + i, offset) != wanted.offsets + i) {
            return {-1, EBUSY};
        }
        // Edges and debounce only where the line has an interrupt (edge_detector_setup,
        // debounce_setup).
        if (((flags_of(wanted.config, i) & edge_flags) != 0 ||
             debounce_of(wanted.config, i) != 0) &&
            !chips_.at(chip).layout.interrupts) {
            return {-1, ENXIO};
        }
    }
    const std::uint32_t id = next_id_++;
    Held held{.chip = chip,
              .offsets = {},
              .v1 = v1,
              .requester = static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
              .line = nullptr,
              .pid = 0,
              .event = event};
    const std::string consumer(wanted.consumer, strnlen(wanted.consumer, sizeof wanted.consumer));
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        const unsigned offset = wanted.offsets[i];
        lines[offset].requested = true;
        lines[offset].consumer = consumer;
        held.offsets.push_back(offset);
        configure(chip, offset, flags_of(wanted.config, i), output_value_of(wanted.config, i));
        debounce(chip, offset, debounce_of(wanted.config, i));
    }
    for (unsigned offset : held.offsets) {
        notify(chip, offset, GPIO_V2_LINE_CHANGED_REQUESTED);
    }
    held_.emplace(id, std::move(held));
    fd = gpio_line_token(id);
    return {};
}

void Gpio_chips::configure(std::size_t chip, unsigned offset, std::uint64_t flags, int value)
{
    Line& line = chips_.at(chip).lines.at(offset);
    line.flags = flags;
    const bool active_low = (flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
    // A bias sets the pad's pull, which stays once the line is released; no bias leaves it.
    if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) {
        line.pull = Gpio_pull::up;
    } else if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) {
        line.pull = Gpio_pull::down;
    } else if ((flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED) != 0) {
        line.pull = Gpio_pull::none;
    }
    if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
        line.output = true;
        drive(chip, offset, value ^ (active_low ? 1 : 0));
    } else if ((flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
        // An input reads its pull; with none it floats, and is taken to keep its level.
        line.output = false;
        set_pull(chip, offset, line.pull);
    }
}

void Gpio_chips::set_pull(std::size_t chip, unsigned offset, Gpio_pull pull)
{
    Line& line = chips_.at(chip).lines.at(offset);
    const bool changed = line.pull != pull;
    line.pull = pull;
    if (!line.output && pull != Gpio_pull::none) {
        // An edge only where the pull came from outside: a request's own bias settles
        // before its edge detection starts.
        drive(chip, offset, pull == Gpio_pull::up ? 1 : 0, changed);
    }
}

void Gpio_chips::drive(std::size_t chip, unsigned offset, int level, bool edge_seen)
{
    Line& line = chips_.at(chip).lines.at(offset);
    if (line.level == level) {
        return;
    }
    line.level = level;
    changes_.push_back({chip, offset, level});
    if (line.value_file >= 0) {
        const ssize_t written = pwrite(line.value_file, level != 0 ? "1\n" : "0\n", 2, 0);
        (void)written;
    }
    if (line.debounce_us != 0) {
        // A debounced line's change from outside waits for its period; its request's own
        // bias settles at once.
        if (edge_seen) {
            bounce(chip, offset);
        } else {
            line.debounced = level;
        }
    } else if (edge_seen) {
        edge(chip, offset, level);
    }
}

void Gpio_chips::release(std::uint32_t id)
{
    const auto held = held_.find(id);
    if (held == held_.end()) {
        return;
    }
    // As a Raspberry Pi OS kernel frees a line (its GPIO drivers keep outputs driven): its
    // direction, level and pull stay, the rest goes.
    const Held gone = std::move(held->second);
    held_.erase(held);
    for (unsigned offset : gone.offsets) {
        Line& line = chips_.at(gone.chip).lines.at(offset);
        line.requested = false;
        line.consumer.clear();
        line.flags = 0;
        debounce(gone.chip, offset, 0);
        notify(gone.chip, offset, GPIO_V2_LINE_CHANGED_RELEASED);
    }
    g_object_unref(gone.requester);
    if (gone.line != nullptr) {
        g_object_unref(gone.line);
    }
    if (gone.events >= 0) {
        close(gone.events);
    }
}

int Gpio_chips::logical(const Held& held, unsigned i) const
{
    // debounced_value where the line is debounced.
    const Line& line = chips_.at(held.chip).lines.at(held.offsets.at(i));
    const int raw = line.debounce_us != 0 ? line.debounced : line.level;
    return raw ^ ((line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0 ? 1 : 0);
}

void Gpio_chips::set_logical(const Held& held, unsigned i, int value)
{
    const Line& line = chips_.at(held.chip).lines.at(held.offsets.at(i));
    drive(held.chip, held.offsets[i],
          (value != 0 ? 1 : 0) ^ ((line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0 ? 1 : 0));
}

bool Gpio_chips::is_output(const Held& held, unsigned i) const
{
    return chips_.at(held.chip).lines.at(held.offsets.at(i)).output;
}
} // namespace sim_board

// What gpio_questions asks with: the answer's line, a line's information as text, v2 and
// v1 line requests under the client's name, and the events a descriptor has to read.
// Header-only, for gpio_questions alone.
#pragma once

#include <linux/gpio.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace gpio_asking {

inline constexpr const char* consumer = "gpio_questions";

// The chip's descriptor, which every question but the chips' list asks.
inline int chip_fd = -1;

// "QUESTION: RESULT", or the errno's name where the result is negative.
inline void answer(const std::string& question, long result, int error_number)
{
    if (result < 0) {
        std::printf("%s: %s\n", question.c_str(), strerrorname_np(error_number));
    } else {
        std::printf("%s: %ld\n", question.c_str(), result);
    }
}

// The answer to a request just made, with errno as the request left it. (In
// answer(question, ioctl(...), errno) the compiler may read errno before it makes the
// request: GCC for x86-64 does, so a refusal read as "0".)
inline void answer_request(const char* question, long result)
{
    const int error_number = errno;
    answer(question, result, error_number);
}

// A request's descriptor closed, where the request was granted (a descriptor, not -1).
inline void release(long request)
{
    if (request >= 0) {
        close(static_cast<int>(request));
    }
}

// A v2 line's flags as words, in the uAPI's order.
inline std::string flag_words(std::uint64_t flags)
{
    static const std::pair<std::uint64_t, const char*> names[] = {
        {GPIO_V2_LINE_FLAG_USED, "used"},
        {GPIO_V2_LINE_FLAG_ACTIVE_LOW, "active_low"},
        {GPIO_V2_LINE_FLAG_INPUT, "input"},
        {GPIO_V2_LINE_FLAG_OUTPUT, "output"},
        {GPIO_V2_LINE_FLAG_EDGE_RISING, "edge_rising"},
        {GPIO_V2_LINE_FLAG_EDGE_FALLING, "edge_falling"},
        {GPIO_V2_LINE_FLAG_OPEN_DRAIN, "open_drain"},
        {GPIO_V2_LINE_FLAG_OPEN_SOURCE, "open_source"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "pull_up"},
        {GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, "pull_down"},
        {GPIO_V2_LINE_FLAG_BIAS_DISABLED, "bias_disabled"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME, "clock_realtime"},
        {GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE, "clock_hte"},
    };
    std::string words;
    for (const auto& [flag, name] : names) {
        if ((flags & flag) != 0) {
            words += std::string(words.empty() ? "" : " ") + name;
        }
    }
    return words.empty() ? "no flags" : words;
}

inline std::string info_text(const gpio_v2_line_info& info)
{
    std::string text =
        "\"" + std::string(info.name) + "\" \"" + info.consumer + "\" " + flag_words(info.flags);
    for (std::uint32_t i = 0; i < info.num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; ++i) {
        if (info.attrs[i].id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE) {
            text += " debounce " + std::to_string(info.attrs[i].debounce_period_us) + " us";
        }
    }
    return text;
}

// The line's v2 information: its name, consumer, flags and debounce, or the errno's name.
inline std::string line_info_text(std::uint32_t offset)
{
    gpio_v2_line_info info{};
    info.offset = offset;
    if (ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) < 0) {
        return strerrorname_np(errno);
    }
    return info_text(info);
}

// A v2 request of the offsets with the flags, outputs at the values' bits.
inline gpio_v2_line_request v2_wanted(const std::vector<std::uint32_t>& offsets,
                                      std::uint64_t flags, std::uint64_t values = 0)
{
    gpio_v2_line_request wanted{};
    for (std::size_t i = 0; i < offsets.size() && i < GPIO_V2_LINES_MAX; ++i) {
        wanted.offsets[i] = offsets[i];
    }
    wanted.num_lines = static_cast<std::uint32_t>(offsets.size());
    std::strncpy(wanted.consumer, consumer, sizeof wanted.consumer - 1);
    wanted.config.flags = flags;
    if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0 && !offsets.empty()) {
        wanted.config.num_attrs = 1;
        wanted.config.attrs[0].mask = (1ULL << offsets.size()) - 1;
        wanted.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
        wanted.config.attrs[0].attr.values = values;
    }
    return wanted;
}

// The request asked: its line descriptor, or -1; "0" or the errno's name said.
inline long v2_ask(const std::string& question, gpio_v2_line_request wanted)
{
    if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &wanted) < 0) {
        answer(question, -1, errno);
        return -1;
    }
    answer(question, 0, 0);
    return wanted.fd;
}

inline long v2_request(const std::string& question, const std::vector<std::uint32_t>& offsets,
                       std::uint64_t flags, std::uint64_t values = 0)
{
    return v2_ask(question, v2_wanted(offsets, flags, values));
}

// The values of the request's lines in mask, as bits, lowest line first.
inline void get_values(const std::string& question, int request, std::uint64_t mask)
{
    gpio_v2_line_values values{0, mask};
    if (ioctl(request, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) < 0) {
        answer(question, -1, errno);
        return;
    }
    std::string bits;
    for (unsigned i = 0; (mask >> i) != 0; ++i) {
        bits += std::string(bits.empty() ? "" : " ") + (((values.bits >> i) & 1) != 0 ? "1" : "0");
    }
    std::printf("%s: %s\n", question.c_str(), bits.c_str());
}

// Whether fd has something to read within ms milliseconds.
inline bool readable(int fd, int ms)
{
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, ms) > 0 && (ready.revents & POLLIN) != 0;
}

// The edge events of a v2 request that came within ms milliseconds: "none", or each one's
// kind.
inline std::string v2_edge_events(int request, int ms)
{
    std::string kinds;
    while (readable(request, ms)) {
        gpio_v2_line_event event{};
        if (read(request, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            return kinds + " a short read";
        }
        kinds += std::string(kinds.empty() ? "" : " ") +
                 (event.id == GPIO_V2_LINE_EVENT_RISING_EDGE ? "rising" : "falling");
    }
    return kinds.empty() ? "none" : kinds;
}

// The line-info events that the chip's watches had within ms milliseconds: "none", or each
// one's kind and line.
inline std::string watch_events(int ms)
{
    std::string kinds;
    while (readable(chip_fd, ms)) {
        gpio_v2_line_info_changed event{};
        const ssize_t got = read(chip_fd, &event, sizeof event);
        if (got != static_cast<ssize_t>(sizeof event)) {
            return kinds + (kinds.empty() ? "" : " ") + "a read of " + std::to_string(got) +
                   " bytes";
        }
        const char* kind = event.event_type == GPIO_V2_LINE_CHANGED_REQUESTED  ? "requested"
                           : event.event_type == GPIO_V2_LINE_CHANGED_RELEASED ? "released"
                           : event.event_type == GPIO_V2_LINE_CHANGED_CONFIG   ? "reconfigured"
                                                                               : "unknown";
        kinds +=
            std::string(kinds.empty() ? "" : " ") + kind + " " + std::to_string(event.info.offset);
    }
    return kinds.empty() ? "none" : kinds;
}

// A v1 line handle of the offsets, outputs at value: its descriptor, or -1.
inline long v1_request(const std::string& question, const std::vector<std::uint32_t>& offsets,
                       std::uint32_t flags, std::uint8_t value)
{
    gpiohandle_request wanted{};
    for (std::size_t i = 0; i < offsets.size() && i < GPIOHANDLES_MAX; ++i) {
        wanted.lineoffsets[i] = offsets[i];
        wanted.default_values[i] = i == 0 ? value : 0;
    }
    wanted.lines = static_cast<std::uint32_t>(offsets.size());
    wanted.flags = flags;
    std::strncpy(wanted.consumer_label, consumer, sizeof wanted.consumer_label - 1);
    if (ioctl(chip_fd, GPIO_GET_LINEHANDLE_IOCTL, &wanted) < 0) {
        answer(question, -1, errno);
        return -1;
    }
    answer(question, 0, 0);
    return wanted.fd;
}

} // namespace gpio_asking

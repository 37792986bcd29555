// Puts requests of the GPIO character device's uAPI v2 to one chip as its arguments say,
// in their order, and prints one line for each answer, for the tests of the simulated
// chips (a kernel's answers read the same):
//
//   gpio_uapi_probe CHIP CALL...
//
//   request OFFSETS FLAGS   a line request under the consumer "probe": OFFSETS such as
//                           2 or 2,3; FLAGS names joined by '+' (input, output, active-low,
//                           rising, falling, pull-up, pull-down, bias-disabled,
//                           open-drain, open-source, realtime; debounce=US, a debounce
//                           period in microseconds for every line) or "none"
//                           -> "request ok" or "request ENAME"
//   set BITS MASK           set-values on the last request (numbers)  -> "set ok" | ...
//   get MASK                get-values on the last request             -> "get BITS" | ...
//   await MASK BITS         get-values on the last request until they are BITS (10 s at
//                           most) -> "await ok" | "await BITS-LAST-READ" | ...
//   config FLAGS            set-config of every line of the last request -> "config ok"
//   release                 closes the last request                   -> "release ok"
//   info OFFSET             line information -> "info OFFSET NAME CONSUMER FLAGS"
//   watch OFFSET            line-information watch -> "watch ok" | ...; unwatch alike
//   changed                 waits (poll, 10 s) for one line-information change on the
//                           chip and reads it -> "changed KIND OFFSET CONSUMER FLAGS"
//   edge                    waits (poll, 10 s) for one edge event on the last request
//                           and reads it -> "edge KIND OFFSET SEQNO LINE_SEQNO NS", NS its
//                           timestamp in nanoseconds
//   hold                    prints "held" and waits for SIGUSR1 before the next call
//
// Names and consumers print in double quotes; FLAGS print as names joined by '+', a line's
// debounce period last (debounce=US). Status
// 0 once every call is made, 2 for arguments it cannot read or a chip it cannot open.
#include <linux/gpio.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::pair<const char*, std::uint64_t> flag_names[] = {
    {"used", GPIO_V2_LINE_FLAG_USED},
    {"active-low", GPIO_V2_LINE_FLAG_ACTIVE_LOW},
    {"input", GPIO_V2_LINE_FLAG_INPUT},
    {"output", GPIO_V2_LINE_FLAG_OUTPUT},
    {"rising", GPIO_V2_LINE_FLAG_EDGE_RISING},
    {"falling", GPIO_V2_LINE_FLAG_EDGE_FALLING},
    {"open-drain", GPIO_V2_LINE_FLAG_OPEN_DRAIN},
    {"open-source", GPIO_V2_LINE_FLAG_OPEN_SOURCE},
    {"pull-up", GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
    {"pull-down", GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
    {"bias-disabled", GPIO_V2_LINE_FLAG_BIAS_DISABLED},
    {"realtime", GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME},
};

bool read_number(const char* text, unsigned long long& number)
{
    char* end = nullptr;
    errno = 0;
    number = std::strtoull(text, &end, 0);
    return end != text && *end == '\0' && errno == 0;
}

// The flags of a configuration, and the debounce period of its every line when FLAGS name
// one.
bool read_config(const std::string& text, gpio_v2_line_config& config)
{
    config = {};
    __u64& flags = config.flags;
    if (text == "none") {
        return true;
    }
    const std::string debounce = "debounce=";
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('+', from), text.size());
        const std::string name = text.substr(from, end - from);
        if (name.rfind(debounce, 0) == 0) {
            unsigned long long period = 0;
            if (!read_number(name.substr(debounce.size()).c_str(), period) || period > UINT32_MAX) {
                return false;
            }
            config.num_attrs = 1;
            config.attrs[0].mask = ~0ULL;
            config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
            config.attrs[0].attr.debounce_period_us = static_cast<__u32>(period);
            from = end + 1;
            continue;
        }
        bool known = false;
        for (const auto& [flag_name, flag] : flag_names) {
            if (name == flag_name) {
                flags |= flag;
                known = true;
            }
        }
        if (!known) {
            return false;
        }
        from = end + 1;
    }
    return true;
}

std::string flags_text(const gpio_v2_line_info& info)
{
    std::string text;
    for (const auto& [name, flag] : flag_names) {
        if ((info.flags & flag) != 0) {
            text += (text.empty() ? "" : "+") + std::string(name);
        }
    }
    for (unsigned a = 0; a < info.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (info.attrs[a].id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE) {
            text += (text.empty() ? "debounce=" : "+debounce=") +
                    std::to_string(info.attrs[a].debounce_period_us);
        }
    }
    return text.empty() ? "none" : text;
}

bool read_offsets(const std::string& text, gpio_v2_line_request& request)
{
    std::size_t from = 0;
    while (from <= text.size() && request.num_lines < GPIO_V2_LINES_MAX) {
        const std::size_t end = std::min(text.find(',', from), text.size());
        unsigned long long offset = 0;
        if (!read_number(text.substr(from, end - from).c_str(), offset) || offset > 0xFFFF) {
            return false;
        }
        request.offsets[request.num_lines++] = static_cast<__u32>(offset);
        from = end + 1;
    }
    return request.num_lines > 0;
}

// "ok", or the errno's name.
const char* result(int status)
{
    if (status >= 0) {
        return "ok";
    }
    const char* name = strerrorname_np(errno);
    return name != nullptr ? name : "E?";
}

void print_info(const char* what, const gpio_v2_line_info& info)
{
    std::printf("%s %u \"%s\" \"%s\" %s", what, info.offset, info.name, info.consumer,
                flags_text(info).c_str());
}

// Waits for fd to be readable; false after 10 s.
bool readable(int fd)
{
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&ready, 1, 10'000) == 1 && (ready.revents & POLLIN) != 0;
}

// The probe's state: the chip's descriptor, the last request's.
struct Probe {
    int chip = -1;
    int line = -1;
    sigset_t usr1{};
};

// Each call takes its words (as many as the table says) and prints its line; false for
// words it cannot read.
using Call = bool (*)(Probe&, char**);

bool request_call(Probe& probe, char** words)
{
    gpio_v2_line_request request{};
    if (!read_config(words[1], request.config) || !read_offsets(words[0], request)) {
        return false;
    }
    std::strcpy(request.consumer, "probe");
    const int status = ioctl(probe.chip, GPIO_V2_GET_LINE_IOCTL, &request);
    if (status == 0) {
        probe.line = request.fd;
    }
    std::printf("request %s\n", result(status));
    return true;
}

bool set_call(Probe& probe, char** words)
{
    unsigned long long bits = 0;
    unsigned long long mask = 0;
    if (!read_number(words[0], bits) || !read_number(words[1], mask)) {
        return false;
    }
    gpio_v2_line_values values{.bits = bits, .mask = mask};
    std::printf("set %s\n", result(ioctl(probe.line, GPIO_V2_LINE_SET_VALUES_IOCTL, &values)));
    return true;
}

bool get_call(Probe& probe, char** words)
{
    unsigned long long mask = 0;
    if (!read_number(words[0], mask)) {
        return false;
    }
    gpio_v2_line_values values{.bits = 0, .mask = mask};
    if (ioctl(probe.line, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) == 0) {
        std::printf("get %llu\n", static_cast<unsigned long long>(values.bits));
    } else {
        std::printf("get %s\n", result(-1));
    }
    return true;
}

bool await_call(Probe& probe, char** words)
{
    unsigned long long mask = 0;
    unsigned long long bits = 0;
    if (!read_number(words[0], mask) || !read_number(words[1], bits)) {
        return false;
    }
    // Every 5 ms, 2000 times.
    const timespec pause{.tv_sec = 0, .tv_nsec = 5'000'000};
    gpio_v2_line_values values{.bits = 0, .mask = mask};
    for (int tries = 0; tries < 2000; ++tries) {
        values.bits = 0;
        if (ioctl(probe.line, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
            std::printf("await %s\n", result(-1));
            return true;
        }
        if (values.bits == bits) {
            std::printf("await ok\n");
            return true;
        }
        nanosleep(&pause, nullptr);
    }
    std::printf("await %llu\n", static_cast<unsigned long long>(values.bits));
    return true;
}

bool config_call(Probe& probe, char** words)
{
    gpio_v2_line_config config{};
    if (!read_config(words[0], config)) {
        return false;
    }
    std::printf("config %s\n", result(ioctl(probe.line, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config)));
    return true;
}

bool release_call(Probe& probe, char** /*words*/)
{
    std::printf("release %s\n", result(close(probe.line)));
    probe.line = -1;
    return true;
}

// info and watch alike: the line's information, or the request's failure.
bool info_of(Probe& probe, char** words, const char* what, unsigned long number)
{
    unsigned long long offset = 0;
    if (!read_number(words[0], offset)) {
        return false;
    }
    gpio_v2_line_info info{};
    info.offset = static_cast<__u32>(offset);
    if (ioctl(probe.chip, number, &info) == 0) {
        print_info(what, info);
        std::printf("\n");
    } else {
        std::printf("%s %s\n", what, result(-1));
    }
    return true;
}

bool info_call(Probe& probe, char** words)
{
    return info_of(probe, words, "info", GPIO_V2_GET_LINEINFO_IOCTL);
}

bool watch_call(Probe& probe, char** words)
{
    return info_of(probe, words, "watch", GPIO_V2_GET_LINEINFO_WATCH_IOCTL);
}

bool unwatch_call(Probe& probe, char** words)
{
    unsigned long long offset = 0;
    if (!read_number(words[0], offset)) {
        return false;
    }
    auto line = static_cast<__u32>(offset);
    std::printf("unwatch %s\n", result(ioctl(probe.chip, GPIO_GET_LINEINFO_UNWATCH_IOCTL, &line)));
    return true;
}

// cppcheck-suppress constParameter ; every call takes the probe alike
bool changed_call(Probe& probe, char** /*words*/)
{
    gpio_v2_line_info_changed changed{};
    if (!readable(probe.chip)) {
        std::printf("changed none\n");
    } else if (read(probe.chip, &changed, sizeof changed) != sizeof changed) {
        std::printf("changed %s\n", result(-1));
    } else {
        const char* kinds[] = {"?", "requested", "released", "reconfigured"};
        print_info("changed", changed.info);
        std::printf(" %s\n", kinds[changed.event_type <= 3 ? changed.event_type : 0]);
    }
    return true;
}

bool edge_call(Probe& probe, char** /*words*/)
{
    gpio_v2_line_event event{};
    if (!readable(probe.line)) {
        std::printf("edge none\n");
    } else if (read(probe.line, &event, sizeof event) != sizeof event) {
        std::printf("edge %s\n", result(-1));
    } else {
        const char* kind = event.id == GPIO_V2_LINE_EVENT_RISING_EDGE    ? "rising"
                           : event.id == GPIO_V2_LINE_EVENT_FALLING_EDGE ? "falling"
                                                                         : "?";
        std::printf("edge %s %u %u %u %llu\n", kind, event.offset, event.seqno, event.line_seqno,
                    static_cast<unsigned long long>(event.timestamp_ns));
    }
    return true;
}

bool hold_call(Probe& probe, char** /*words*/)
{
    std::printf("held\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&probe.usr1, &sig);
    return true;
}

struct Call_entry {
    const char* name;
    int words;
    Call call;
};

const Call_entry calls[] = {
    {"request", 2, request_call}, {"set", 2, set_call},       {"get", 1, get_call},
    {"await", 2, await_call},     {"config", 1, config_call}, {"release", 0, release_call},
    {"info", 1, info_call},       {"watch", 1, watch_call},   {"unwatch", 1, unwatch_call},
    {"changed", 0, changed_call}, {"edge", 0, edge_call},     {"hold", 0, hold_call},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gpio_uapi_probe CHIP CALL...\n");
        return 2;
    }
    const int chip = open(argv[1], O_RDWR | O_CLOEXEC);
    if (chip < 0) {
        std::perror(argv[1]);
        return 2;
    }
    Probe probe;
    probe.chip = chip;
    sigemptyset(&probe.usr1);
    sigaddset(&probe.usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &probe.usr1, nullptr);
    for (int i = 2; i < argc;) {
        const Call_entry* entry = nullptr;
        for (const Call_entry& candidate : calls) {
            if (std::strcmp(argv[i], candidate.name) == 0 && i + candidate.words < argc) {
                entry = &candidate;
            }
        }
        if (entry == nullptr || !entry->call(probe, argv + i + 1)) {
            std::fprintf(stderr, "gpio_uapi_probe: cannot read the call at '%s'\n", argv[i]);
            close(probe.chip);
            return 2;
        }
        std::fflush(stdout);
        i += 1 + entry->words;
    }
    close(probe.chip);
    return 0;
}

// gpio_questions [LABEL]: asks the GPIO chip labelled LABEL (by default the SoC's
// controller, the first chip whose label begins "pinctrl-bcm") every question of the GPIO character
// device, uAPI v2 and v1, one line per answer: "QUESTION: ANSWER", the answer being what the
// request returned or read back, or the errno's name when the request is refused. The same program
// runs on the simulated board and on the emulated Raspberry Pi 4's kernel (gpiolib-cdev on
// pinctrl-bcm2711), whose answers are then compared line by line. It drives only lines 17, 22 and
// 27 (free on a Pi's header, wired to nothing on the emulated one), as outputs at most for a
// moment, and releases every line it requests.
#include "Gpio_asking.h"

#include <linux/gpio.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace gpio_asking;

// Every chip's node number and label, in the order of the numbers.
std::vector<std::pair<int, std::string>> chips()
{
    std::vector<int> numbers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        int n = 0;
        if (name.starts_with("gpiochip") &&
            std::from_chars(name.data() + 8, name.data() + name.size(), n).ptr ==
                name.data() + name.size()) {
            numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::pair<int, std::string>> labels;
    for (const int n : numbers) {
        const int chip = open(("/dev/gpiochip" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
        gpiochip_info info{};
        if (chip >= 0 && ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0) {
            labels.emplace_back(n, info.label);
        } else {
            labels.emplace_back(n, strerrorname_np(errno));
        }
        if (chip >= 0) {
            close(chip);
        }
    }
    return labels;
}

void ask_chip()
{
    gpiochip_info info{};
    if (ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        answer("chip info", -1, errno);
        return;
    }
    std::printf("chip info: label %s, %u lines\n", info.label, info.lines);
    for (unsigned offset = 0; offset < info.lines; ++offset) {
        const std::string line = "line " + std::to_string(offset);
        std::printf("%s: %s\n", line.c_str(), line_info_text(offset).c_str());
    }
    gpio_v2_line_info beyond{};
    beyond.offset = info.lines;
    answer_request("v2 line info of the line past the last",
                   ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &beyond));
    // An input's level at reset is its pull's: up on GPIO 0 to 8, down on 9 to 27. Asked
    // before any request has set a line's bias.
    for (const std::uint32_t offset : {4U, 17U}) {
        const std::string line = std::to_string(offset);
        const int input = static_cast<int>(v2_request(
            "v2 request input " + line + " at its reset pull", {offset}, GPIO_V2_LINE_FLAG_INPUT));
        get_values("  value", input, 1);
        release(input);
    }
    gpioline_info v1{};
    v1.line_offset = 17;
    if (ioctl(chip_fd, GPIO_GET_LINEINFO_IOCTL, &v1) < 0) {
        answer("v1 line info 17", -1, errno);
    } else {
        std::printf("v1 line info 17: flags 0x%x, consumer \"%s\"\n", v1.flags, v1.consumer);
    }
}

// The v2 flags the kernel takes or refuses on line 17, each request released at once.
void ask_flags()
{
    constexpr std::uint64_t in = GPIO_V2_LINE_FLAG_INPUT;
    constexpr std::uint64_t out = GPIO_V2_LINE_FLAG_OUTPUT;
    const struct {
        const char* name;
        std::uint64_t flags;
    } cases[] = {
        {"none", 0},
        {"input", in},
        {"output", out},
        {"input output", in | out},
        {"input active_low", in | GPIO_V2_LINE_FLAG_ACTIVE_LOW},
        {"input edge_rising", in | GPIO_V2_LINE_FLAG_EDGE_RISING},
        {"input edge_falling", in | GPIO_V2_LINE_FLAG_EDGE_FALLING},
        {"input edge_both", in | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING},
        {"output edge_rising", out | GPIO_V2_LINE_FLAG_EDGE_RISING},
        {"edge_rising alone", GPIO_V2_LINE_FLAG_EDGE_RISING},
        {"input bias_pull_up", in | GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
        {"input bias_pull_down", in | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
        {"input bias_disabled", in | GPIO_V2_LINE_FLAG_BIAS_DISABLED},
        {"input pull_up pull_down",
         in | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
        {"output bias_pull_up", out | GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
        {"bias_pull_up alone", GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
        {"output open_drain", out | GPIO_V2_LINE_FLAG_OPEN_DRAIN},
        {"output open_source", out | GPIO_V2_LINE_FLAG_OPEN_SOURCE},
        {"output open_drain open_source",
         out | GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE},
        {"input open_drain", in | GPIO_V2_LINE_FLAG_OPEN_DRAIN},
        {"input edge_rising clock_realtime",
         in | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME},
        {"input edge_rising clock_hte",
         in | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE},
        {"input clock_realtime clock_hte",
         in | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE},
        {"input bit 20", in | (1ULL << 20)},
    };
    for (const auto& c : cases) {
        const long got = v2_request(std::string("v2 request ") + c.name, {17}, c.flags);
        std::printf("  line 17 then: %s\n", line_info_text(17).c_str());
        release(got);
    }
    gpio_v2_line_request wanted = v2_wanted({17}, in);
    wanted.config.num_attrs = 1;
    wanted.config.attrs[0].mask = 1;
    wanted.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
    wanted.config.attrs[0].attr.debounce_period_us = 1000;
    const long debounced = v2_ask("v2 request input debounce 1000 us", wanted);
    std::printf("  line 17 then: %s\n", line_info_text(17).c_str());
    release(debounced);
}

// Requests of several lines, their values, and lines that cannot be had.
void ask_requests()
{
    for (const auto& [name, offsets] :
         std::vector<std::pair<const char*, std::vector<std::uint32_t>>>{
             {"no lines", {}},
             {"line 58", {58}},
             {"lines 22 22", {22, 22}},
             {"line 7 (chip select 1)", {7}},
             {"line 8 (chip select 0)", {8}}}) {
        release(
            v2_request(std::string("v2 request input ") + name, offsets, GPIO_V2_LINE_FLAG_INPUT));
    }
    const int held = static_cast<int>(
        v2_request("v2 request outputs 22 27 at 1 0", {22, 27}, GPIO_V2_LINE_FLAG_OUTPUT, 0b01));
    get_values("  values", held, 0b11);
    release(v2_request("  v2 request input 22 again", {22}, GPIO_V2_LINE_FLAG_INPUT));
    gpio_v2_line_values values{0b10, 0b11};
    answer_request("  set values 0 1", ioctl(held, GPIO_V2_LINE_SET_VALUES_IOCTL, &values));
    get_values("  values", held, 0b11);
    gpio_v2_line_values none{0, 0};
    answer_request("  set values of no line", ioctl(held, GPIO_V2_LINE_SET_VALUES_IOCTL, &none));
    std::printf("  line 22 then: %s\n", line_info_text(22).c_str());
    gpio_v2_line_config config{};
    config.flags = GPIO_V2_LINE_FLAG_INPUT;
    answer_request("  set config input", ioctl(held, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config));
    std::printf("  line 22 then: %s\n", line_info_text(22).c_str());
    values = {0b11, 0b11};
    answer_request("  set values of inputs", ioctl(held, GPIO_V2_LINE_SET_VALUES_IOCTL, &values));
    config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
    answer_request("  set config input output",
                   ioctl(held, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config));
    release(held);
    std::printf("line 22 after the release: %s\n", line_info_text(22).c_str());
}

// Edge requests: granted where the line has an interrupt, and the events that came (none:
// nothing drives an input of the emulated board).
void ask_edges()
{
    const long edges = v2_request("v2 request input edge_both 17", {17},
                                  GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                                      GPIO_V2_LINE_FLAG_EDGE_FALLING);
    std::printf("  events in 0.2 s: %s\n", v2_edge_events(static_cast<int>(edges), 200).c_str());
    release(edges);
    gpioevent_request event{};
    event.lineoffset = 17;
    event.handleflags = GPIOHANDLE_REQUEST_INPUT;
    event.eventflags = GPIOEVENT_REQUEST_BOTH_EDGES;
    std::strcpy(event.consumer_label, "gpio_questions");
    const long got = ioctl(chip_fd, GPIO_GET_LINEEVENT_IOCTL, &event);
    answer("v1 event request both edges 17", got, errno);
    std::printf("  events in 0.2 s: %s\n",
                got < 0 ? "none" : (readable(event.fd, 200) ? "some" : "none"));
    release(got < 0 ? -1 : event.fd);
    event.handleflags = GPIOHANDLE_REQUEST_OUTPUT;
    const long output = ioctl(chip_fd, GPIO_GET_LINEEVENT_IOCTL, &event);
    answer("v1 event request of an output", output, errno);
    release(output < 0 ? -1 : event.fd);
}

// Line-info watches and their events: requested, reconfigured, released.
void ask_watch()
{
    gpio_v2_line_info info{};
    info.offset = 27;
    answer_request("v2 watch line 27", ioctl(chip_fd, GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &info));
    answer_request("v2 watch line 27 again",
                   ioctl(chip_fd, GPIO_V2_GET_LINEINFO_WATCH_IOCTL, &info));
    const long got = v2_request("v2 request output 27", {27}, GPIO_V2_LINE_FLAG_OUTPUT);
    std::printf("  watch events: %s\n", watch_events(100).c_str());
    gpio_v2_line_config config{};
    config.flags = GPIO_V2_LINE_FLAG_INPUT;
    ioctl(static_cast<int>(got), GPIO_V2_LINE_SET_CONFIG_IOCTL, &config);
    std::printf("  watch events after set config: %s\n", watch_events(100).c_str());
    release(got);
    std::printf("  watch events after the release: %s\n", watch_events(100).c_str());
    std::uint32_t offset = 27;
    answer_request("v2 unwatch line 27", ioctl(chip_fd, GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset));
    answer_request("v2 unwatch line 27 again",
                   ioctl(chip_fd, GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset));
    gpioline_info v1{};
    v1.line_offset = 27;
    answer_request("v1 watch line 27", ioctl(chip_fd, GPIO_GET_LINEINFO_WATCH_IOCTL, &v1));
    ioctl(chip_fd, GPIO_GET_LINEINFO_UNWATCH_IOCTL, &offset);
}

// uAPI v1's line handles: flags taken or refused, values, a handle's configuration.
void ask_v1()
{
    const struct {
        const char* name;
        std::uint32_t flags;
    } cases[] = {
        {"input bias_pull_down", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN},
        {"output", GPIOHANDLE_REQUEST_OUTPUT},
        {"input output", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT},
        {"input open_drain", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN},
        {"output open_drain open_source", GPIOHANDLE_REQUEST_OUTPUT |
                                              GPIOHANDLE_REQUEST_OPEN_DRAIN |
                                              GPIOHANDLE_REQUEST_OPEN_SOURCE},
        {"input bias_pull_up", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_PULL_UP},
        {"bias_pull_up alone", GPIOHANDLE_REQUEST_BIAS_PULL_UP},
        {"input pull_up pull_down", GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_BIAS_PULL_UP |
                                        GPIOHANDLE_REQUEST_BIAS_PULL_DOWN},
        {"output active_low", GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW},
        {"input bit 9", GPIOHANDLE_REQUEST_INPUT | (1U << 9)},
    };
    for (const auto& c : cases) {
        const long got = v1_request(std::string("v1 handle ") + c.name, {17}, c.flags, 1);
        gpiohandle_data data{};
        if (ioctl(static_cast<int>(got), GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0) {
            answer("  value", -1, errno);
        } else {
            std::printf("  value: %u\n", data.values[0]);
        }
        std::printf("  line 17 then: %s\n", line_info_text(17).c_str());
        release(got);
    }
    const int handle = static_cast<int>(
        v1_request("v1 handle outputs 22 27 at 1 0", {22, 27}, GPIOHANDLE_REQUEST_OUTPUT, 1));
    gpiohandle_data data{};
    data.values[0] = 0;
    data.values[1] = 1;
    answer_request("  set values 0 1", ioctl(handle, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data));
    data = {};
    if (ioctl(handle, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) < 0) {
        answer("  values", -1, errno);
    } else {
        std::printf("  values: %u %u\n", data.values[0], data.values[1]);
    }
    gpiohandle_config config{};
    config.flags = GPIOHANDLE_REQUEST_INPUT;
    answer_request("  set config input", ioctl(handle, GPIOHANDLE_SET_CONFIG_IOCTL, &config));
    answer_request("  set values of inputs",
                   ioctl(handle, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data));
    release(handle);
}

} // namespace

int main(int argc, char** argv)
{
    std::string all;
    std::string node;
    for (const auto& [number, chip] : chips()) {
        all += (all.empty() ? "" : " ") + chip;
        const bool wanted = argc > 1 ? chip == argv[1] : chip.starts_with("pinctrl-bcm");
        if (wanted && node.empty()) {
            node = "/dev/gpiochip" + std::to_string(number);
        }
    }
    std::printf("chips: %s\n", all.c_str());
    chip_fd = node.empty() ? -1 : open(node.c_str(), O_RDWR | O_CLOEXEC);
    answer("open the controller", chip_fd < 0 ? -1 : 0, node.empty() ? ENOENT : errno);
    if (chip_fd < 0) {
        return 1;
    }
    ask_chip();
    ask_flags();
    ask_requests();
    ask_edges();
    ask_watch();
    ask_v1();
    close(chip_fd);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

#include "Gpio_chips.h"

#include "Environment.h"
#include "Gpio_line_claim.h"
#include "Testbed.h"

#include <umockdev.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace sim_board {
namespace {

constexpr const char* node_prefix = "/dev/gpiochip";

// The kernel's groups of v2 line flags (drivers/gpio/gpiolib-cdev.c).
constexpr std::uint64_t direction_flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t drive_flags = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr std::uint64_t bias_flags = GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                                     GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                     GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr std::uint64_t edge_flags = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr std::uint64_t valid_flags =
    GPIO_V2_LINE_FLAG_ACTIVE_LOW | direction_flags | drive_flags | bias_flags | edge_flags |
    GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr std::uint32_t v1_valid_flags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW |
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN |
    GPIOHANDLE_REQUEST_BIAS_DISABLE | GPIOHANDLE_REQUEST_OPEN_DRAIN |
    GPIOHANDLE_REQUEST_OPEN_SOURCE;

Gpio_request_kind kind_of(unsigned long number)
{
    switch (number) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return Gpio_request_kind::chip_info;
    case GPIO_V2_GET_LINEINFO_IOCTL:
    case GPIO_GET_LINEINFO_IOCTL:
        return Gpio_request_kind::line_info;
    case GPIO_V2_GET_LINE_IOCTL:
    case GPIO_GET_LINEHANDLE_IOCTL:
    case GPIO_GET_LINEEVENT_IOCTL:
        return Gpio_request_kind::line_request;
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
        return Gpio_request_kind::set_values;
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return Gpio_request_kind::get_values;
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
    case GPIOHANDLE_SET_CONFIG_IOCTL:
        return Gpio_request_kind::set_config;
    default:
        return Gpio_request_kind::other;
    }
}

// The size of what the request's argument points to; 0 for none known.
std::size_t argument_size(unsigned long number)
{
    switch (number) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return sizeof(gpiochip_info);
    case GPIO_V2_GET_LINEINFO_IOCTL:
    case GPIO_V2_GET_LINEINFO_WATCH_IOCTL:
        return sizeof(gpio_v2_line_info);
    case GPIO_GET_LINEINFO_IOCTL:
    case GPIO_GET_LINEINFO_WATCH_IOCTL:
        return sizeof(gpioline_info);
    case GPIO_V2_GET_LINE_IOCTL:
        return sizeof(gpio_v2_line_request);
    case GPIO_GET_LINEHANDLE_IOCTL:
        return sizeof(gpiohandle_request);
    case GPIO_GET_LINEEVENT_IOCTL:
        return sizeof(gpioevent_request);
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
        return sizeof(gpio_v2_line_values);
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return sizeof(gpiohandle_data);
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
        return sizeof(gpio_v2_line_config);
    case GPIOHANDLE_SET_CONFIG_IOCTL:
        return sizeof(gpiohandle_config);
    case gpio_claim_line:
        return sizeof(Gpio_line_claim);
    case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
    case gpio_drop_line:
        return sizeof(__u32);
    default:
        return 0;
    }
}

template <typename T> bool all_zero(const T& field)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&field);
    return std::all_of(bytes, bytes + sizeof field, [](unsigned char b) { return b == 0; });
}

// The flags of line i of a request: its own attribute's, or the request's.
std::uint64_t flags_of(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return config.attrs[a].attr.flags;
        }
    }
    return config.flags;
}

int output_value_of(const gpio_v2_line_config& config, unsigned i)
{
    for (unsigned a = 0; a < config.num_attrs && a < GPIO_V2_LINE_NUM_ATTRS_MAX; ++a) {
        if (config.attrs[a].attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
            (config.attrs[a].mask & (1ULL << i)) != 0) {
            return (config.attrs[a].attr.values & (1ULL << i)) != 0 ? 1 : 0;
        }
    }
    return 0;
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

// The v1 line information of a v2 one (gpio_v2_line_info_to_v1).
gpioline_info v1_info(const gpio_v2_line_info& info)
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

void copy_text(char* to, std::size_t size, const std::string& from)
{
    std::memset(to, 0, size);
    from.copy(to, std::min(from.size(), size - 1));
}

// A v1 line request in v2's form: offsets, count, flags, consumer.
gpio_v2_line_request as_v2(const gpiohandle_request& v1)
{
    gpio_v2_line_request request{};
    request.num_lines = v1.lines;
    std::copy(std::begin(v1.lineoffsets), std::end(v1.lineoffsets), request.offsets);
    request.config.flags = v2_flags(v1.flags);
    std::memcpy(request.consumer, v1.consumer_label, sizeof v1.consumer_label);
    return request;
}

} // namespace

Gpio_chip raspberry_pi_4_controller()
{
    Gpio_chip chip{.label = "pinctrl-bcm2711"};
    chip.line_names = {"ID_SDA", "ID_SCL"};
    for (int line = 2; line <= 27; ++line) {
        chip.line_names.push_back("GPIO" + std::to_string(line));
    }
    // Lines 28 to 57, named as the board's device tree names them.
    const char* rest[] = {
        "RGMII_MDIO",    "RGMIO_MDC",  "CTS0",       "RTS0",        "TXD0",
        "RXD0",          "SD1_CLK",    "SD1_CMD",    "SD1_DATA0",   "SD1_DATA1",
        "SD1_DATA2",     "SD1_DATA3",  "PWM0_MISO",  "PWM1_MOSI",   "STATUS_LED_G_CLK",
        "SPIFLASH_CE_N", "SDA0",       "SCL0",       "RGMII_RXCLK", "RGMII_RXCTL",
        "RGMII_RXD0",    "RGMII_RXD1", "RGMII_RXD2", "RGMII_RXD3",  "RGMII_TXCLK",
        "RGMII_TXCTL",   "RGMII_TXD0", "RGMII_TXD1", "RGMII_TXD2",  "RGMII_TXD3"};
    chip.line_names.insert(chip.line_names.end(), std::begin(rest), std::end(rest));
    return chip;
}

Gpio_chips::Gpio_chips(std::vector<Gpio_chip> chips, Record record, UMockdevTestbed* testbed)
    : record_(record)
{
    for (Gpio_chip& layout : chips) {
        Chip chip{.layout = std::move(layout), .lines = {}};
        for (const std::string& name : chip.layout.line_names) {
            Line line;
            line.name = name;
            chip.lines.push_back(line);
        }
        chips_.push_back(std::move(chip));
    }
    testbed_ = testbed != nullptr ? static_cast<UMockdevTestbed*>(g_object_ref(testbed))
                                  : umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(on_vanished), this);
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const std::string name = "gpiochip" + std::to_string(i);
        // A node with contents (a plain file), as umockdev needs to create it, on the GPIO
        // bus as the kernel puts it: /sys/bus/gpio/devices/gpiochipN, whose dev attribute
        // ends in a line end as the kernel's does (libgpiod compares it with the node's
        // numbers).
        std::ostringstream device;
        device << "P: /devices/platform/soc/fe200000.gpio/" << name << "\nN: " << name
               << "=00\nE: DEVNAME=/dev/" << name << "\nE: SUBSYSTEM=gpio\nA: dev=254:" << i
               << "\\n\n";
        add_node(testbed_, device.str(), node(i), handler_);
    }
}

Gpio_chips::~Gpio_chips()
{
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        umockdev_testbed_detach_ioctl(testbed_, node(i).c_str(), nullptr);
    }
    g_object_unref(handler_);
    // Once the lock is ours, no answer is under way on umockdev's worker thread.
    std::lock_guard<std::mutex> hold(lock_);
    while (!held_.empty()) {
        release(held_.begin()->first);
    }
    g_object_unref(testbed_);
}

std::string Gpio_chips::node(std::size_t i)
{
    return node_prefix + std::to_string(i);
}

void Gpio_chips::fail(Gpio_request_kind kind, int nth, int error_number)
{
    std::lock_guard<std::mutex> hold(lock_);
    failures_.push_back({kind, static_cast<std::size_t>(nth), false, error_number});
}

void Gpio_chips::fail_from(Gpio_request_kind kind, int nth, int error_number)
{
    std::lock_guard<std::mutex> hold(lock_);
    failures_.push_back({kind, static_cast<std::size_t>(nth), true, error_number});
}

void Gpio_chips::observe(Gpio_level_observer observer)
{
    std::lock_guard<std::mutex> hold(lock_);
    observers_.push_back(std::move(observer));
}

std::vector<Gpio_request> Gpio_chips::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

std::vector<Gpio_request> Gpio_chips::requests(Gpio_request_kind kind) const
{
    std::vector<Gpio_request> all = requests();
    std::erase_if(all, [kind](const Gpio_request& r) { return r.kind != kind; });
    return all;
}

bool Gpio_chips::wait_for(Gpio_request_kind kind, std::size_t count,
                          std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (seen_.at(static_cast<std::size_t>(kind)) >= count) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int Gpio_chips::level(std::size_t chip, unsigned line) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return chips_.at(chip).lines.at(line).level;
}

bool Gpio_chips::line_held(std::size_t chip, unsigned line) const
{
    std::lock_guard<std::mutex> hold(lock_);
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

std::vector<std::string> Gpio_chips::environment(const std::string& line_library,
                                                 const std::string& fortified_io,
                                                 const std::string& before_preload) const
{
    std::vector<std::string> preloads = {line_library, fortified_io, preload_library()};
    if (!before_preload.empty()) {
        preloads.insert(preloads.begin(), before_preload);
    }
    return testbed_environment(testbed_, preloads);
}

int Gpio_chips::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Gpio_chips*>(self)->answer(client);
    return TRUE;
}

void Gpio_chips::on_vanished(UMockdevIoctlBase* /*handler*/, const UMockdevIoctlClient* client,
                             void* self)
{
    // The program closed a descriptor of a chip, or ended: the line it was is released,
    // and so is a request granted on it that was never claimed.
    auto* chips = static_cast<Gpio_chips*>(self);
    std::lock_guard<std::mutex> hold(chips->lock_);
    std::vector<std::uint32_t> gone;
    for (const auto& [id, held] : chips->held_) {
        if (held.line == client || (held.line == nullptr && held.requester == client)) {
            gone.push_back(id);
        }
    }
    for (std::uint32_t id : gone) {
        chips->release(id);
    }
}

int Gpio_chips::record(const Gpio_request& request)
{
    if (record_ == Record::every_request) {
        requests_.push_back(request);
    }
    const std::size_t nth = ++seen_.at(static_cast<std::size_t>(request.kind));
    // The failure asked for last, where several fall on this request.
    const auto failure = std::find_if(failures_.rbegin(), failures_.rend(), [&](const Failure& f) {
        return f.kind == request.kind && (f.nth == nth || (f.onwards && nth > f.nth));
    });
    return failure != failures_.rend() ? failure->error_number : 0;
}

void Gpio_chips::answer(UMockdevIoctlClient* client)
{
    Gpio_request request;
    request.at = std::chrono::steady_clock::now();
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    request.chip = std::stoul(devnode.substr(std::strlen(node_prefix)));
    request.number = umockdev_ioctl_client_get_request(client);
    request.kind = kind_of(request.number);
    // The memory the request's pointer names, read into this process; what is written
    // into it reaches the program when the request is completed.
    const std::size_t size = argument_size(request.number);
    GError* error = nullptr;
    UMockdevIoctlData* data =
        size == 0
            ? nullptr
            : umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
    g_clear_error(&error);

    Reply reply;
    {
        // The whole answer under the lock: once the destructor holds it, no answer is
        // under way and none touches the chips.
        std::lock_guard<std::mutex> hold(lock_);
        const auto line = std::find_if(held_.begin(), held_.end(), [client](const auto& entry) {
            return entry.second.line == client;
        });
        if (size != 0 && data == nullptr) {
            reply = {-1, EFAULT};
        } else if (line != held_.end()) {
            reply = line_request(line->first, request, data != nullptr ? data->data : nullptr);
        } else {
            reply = chip_request(client, request, data != nullptr ? data->data : nullptr);
        }
        umockdev_ioctl_client_complete(client, reply.result, reply.error_number);
        // Once the program has its answer, so that whatever an observer does comes after.
        for (const Change& change : changes_) {
            for (const Gpio_level_observer& observer : observers_) {
                observer(change.chip, change.line, change.level, request.at);
            }
        }
        changes_.clear();
    }
    if (data != nullptr) {
        g_object_unref(data);
    }
}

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
    return info;
}

Gpio_chips::Reply Gpio_chips::chip_request(UMockdevIoctlClient* client, Gpio_request& request,
                                           void* data)
{
    // The board's own requests, from its line library: never recorded.
    if (request.number == gpio_claim_line || request.number == gpio_drop_line) {
        return own_request(client, request.number, data);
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
        return v1_event_request(request.chip, data);
    default:
        // The line information watches among them: not built.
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

Gpio_chips::Reply Gpio_chips::v1_event_request(std::size_t chip, const void* data) const
{
    const auto* wanted = static_cast<const gpioevent_request*>(data);
    const std::vector<Line>& lines = chips_.at(chip).lines;
    if (wanted->lineoffset >= lines.size()) {
        return {-1, EINVAL};
    }
    // The line has no interrupt: refused once requested, as the kernel does.
    return {-1, lines[wanted->lineoffset].requested ? EBUSY : ENODEV};
}

Gpio_chips::Reply Gpio_chips::grant(UMockdevIoctlClient* client, std::size_t chip,
                                    const gpio_v2_line_request& wanted, bool v1, __s32& fd)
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
        if ((flags_of(wanted.config, i) & edge_flags) != 0) {
            return {-1, ENXIO};
        }
    }
    const std::uint32_t id = next_id_++;
    Held held{.chip = chip,
              .offsets = {},
              .v1 = v1,
              .requester = static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
              .line = nullptr,
              .pid = 0};
    const std::string consumer(wanted.consumer, strnlen(wanted.consumer, sizeof wanted.consumer));
    for (unsigned i = 0; i < wanted.num_lines; ++i) {
        const unsigned offset = wanted.offsets[i];
        lines[offset].requested = true;
        lines[offset].consumer = consumer;
        held.offsets.push_back(offset);
        configure(chip, offset, flags_of(wanted.config, i), output_value_of(wanted.config, i));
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
    if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
        line.output = true;
        drive(chip, offset, value ^ (active_low ? 1 : 0));
    } else if ((flags & GPIO_V2_LINE_FLAG_INPUT) != 0) {
        line.output = false;
        if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) {
            drive(chip, offset, 1);
        } else if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) {
            drive(chip, offset, 0);
        }
    }
}

void Gpio_chips::drive(std::size_t chip, unsigned offset, int level)
{
    Line& line = chips_.at(chip).lines.at(offset);
    if (line.level != level) {
        line.level = level;
        changes_.push_back({chip, offset, level});
    }
}

void Gpio_chips::release(std::uint32_t id)
{
    const auto held = held_.find(id);
    if (held == held_.end()) {
        return;
    }
    // As the kernel frees a line: its direction and level stay, the rest goes.
    for (unsigned offset : held->second.offsets) {
        Line& line = chips_.at(held->second.chip).lines.at(offset);
        line.requested = false;
        line.consumer.clear();
        line.flags = 0;
    }
    g_object_unref(held->second.requester);
    if (held->second.line != nullptr) {
        g_object_unref(held->second.line);
    }
    held_.erase(held);
}

Gpio_chips::Reply Gpio_chips::line_request(std::uint32_t id, Gpio_request& request, void* data)
{
    if (request.number == gpio_release_line) {
        // The program is closing the line's descriptor (never recorded).
        release(id);
        return {};
    }
    if (request.number == GPIO_V2_LINE_SET_VALUES_IOCTL) {
        std::memcpy(&request.values, data, sizeof request.values);
    }
    if (const int injected = record(request); injected != 0) {
        return {-1, injected};
    }
    const Held& held = held_.at(id);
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

int Gpio_chips::logical(const Held& held, unsigned i) const
{
    const Line& line = chips_.at(held.chip).lines.at(held.offsets.at(i));
    return line.level ^ ((line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0 ? 1 : 0);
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
        if ((flags & edge_flags) != 0) {
            return {-1, ENXIO};
        }
        // Lines not made an input or an output are left as they are.
        if ((flags & direction_flags) != 0) {
            configure(held.chip, held.offsets[i], flags, output_value_of(config, i));
        }
    }
    return {};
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
    }
    return {};
}

} // namespace sim_board

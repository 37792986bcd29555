#include "Gpio_chips.h"

#include "Environment.h"
#include "Gpio_line_claim.h"
#include "Gpio_uapi.h"
#include "Testbed.h"

#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace sim_board {

namespace {

constexpr const char* node_prefix = "/dev/gpiochip";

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
    case gpio_event_pipe:
        return sizeof(Gpio_event_pipe);
    case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
    case gpio_drop_line:
        return sizeof(__u32);
    default:
        return 0;
    }
}

} // namespace

void gpio_uapi::copy_text(char* to, std::size_t size, const std::string& from)
{
    std::memset(to, 0, size);
    from.copy(to, std::min(from.size(), size - 1));
}

Gpio_chips::Gpio_chips(std::vector<Gpio_chip> chips, Record record, UMockdevTestbed* testbed)
    : log_(record == Record::every_request)
{
    for (Gpio_chip& layout : chips) {
        const int number = layout.number >= 0 ? layout.number : static_cast<int>(chips_.size());
        Chip chip{
            .layout = std::move(layout), .lines = {}, .node = node_prefix + std::to_string(number)};
        for (std::size_t i = 0; i < chip.layout.line_names.size(); ++i) {
            Line line;
            line.name = chip.layout.line_names[i];
            // An input at its pull, as the SoC comes out of reset.
            line.pull = i < chip.layout.pulls.size() ? chip.layout.pulls[i] : Gpio_pull::none;
            line.level = line.pull == Gpio_pull::up ? 1 : 0;
            chip.lines.push_back(line);
        }
        for (const Gpio_kernel_line& held : chip.layout.kernel_lines) {
            Line& line = chip.lines.at(held.offset);
            line.requested = true;
            line.kernel = true;
            line.consumer = held.consumer;
            line.flags = held.flags;
            line.output = (held.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
            if (line.output) {
                line.level =
                    held.value ^ ((held.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0 ? 1 : 0);
            }
        }
        chips_.push_back(std::move(chip));
    }
    testbed_ = testbed != nullptr ? static_cast<UMockdevTestbed*>(g_object_ref(testbed))
                                  : umockdev_testbed_new();
    // Before any handler is attached: an answer on umockdev's worker thread uses it.
    sysfs_ = std::make_unique<Sysfs_watch>(testbed_);
    handler_ = umockdev_ioctl_base_new();
    link_.connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl));
    link_.connect(handler_, "client-vanished", G_CALLBACK(on_vanished));
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const std::string name = chips_[i].node.substr(std::strlen("/dev/"));
        // A node with contents (a plain file), as umockdev needs to create it, on the GPIO
        // bus as the kernel puts it: /sys/bus/gpio/devices/gpiochipN, whose dev attribute
        // ends in a line end as the kernel's does (libgpiod compares it with the node's
        // numbers).
        std::ostringstream device;
        device << "P: " << chips_[i].layout.device << "/" << name << "\nN: " << name
               << "=00\nE: DEVNAME=/dev/" << name
               << "\nE: SUBSYSTEM=gpio\nA: dev=254:" << name.substr(std::strlen("gpiochip"))
               << "\\n\n";
        add_node(testbed_, device.str(), chips_[i].node, handler_);
    }
    add_sim_files();
    debouncer_ = std::thread([this] { run_debouncer(); });
}

Gpio_chips::~Gpio_chips()
{
    link_.cut();
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        umockdev_testbed_detach_ioctl(testbed_, node(i).c_str(), nullptr);
    }
    g_object_unref(handler_);
    // No answer is under way now, and no period ends from here on; then no pull written
    // reaches the chips (the watch's callbacks take the lock, so it goes without it).
    stop_debouncer();
    sysfs_.reset();
    std::lock_guard<std::mutex> hold(log_.lock());
    while (!held_.empty()) {
        release(held_.begin()->first);
    }
    for (auto& [client, watcher] : watchers_) {
        if (watcher.events >= 0) {
            close(watcher.events);
        }
        g_object_unref(client);
    }
    for (const Chip& chip : chips_) {
        for (const Line& line : chip.lines) {
            if (line.value_file >= 0) {
                close(line.value_file);
            }
        }
    }
    g_object_unref(testbed_);
}

std::string Gpio_chips::node(std::size_t i) const
{
    return chips_.at(i).node;
}

void Gpio_chips::fail(Gpio_request_kind kind, int nth, int error_number)
{
    log_.fail(kind, static_cast<std::size_t>(nth), error_number);
}

void Gpio_chips::fail_from(Gpio_request_kind kind, int nth, int error_number)
{
    log_.fail(kind, static_cast<std::size_t>(nth), error_number, true);
}

void Gpio_chips::observe(Gpio_level_observer observer)
{
    log_.observe(std::move(observer));
}

std::vector<Gpio_request> Gpio_chips::requests() const
{
    return log_.requests();
}

std::vector<Gpio_request> Gpio_chips::requests(Gpio_request_kind kind) const
{
    return log_.requests(kind);
}

bool Gpio_chips::wait_for(Gpio_request_kind kind, std::size_t count,
                          std::chrono::milliseconds timeout) const
{
    return log_.wait_for(kind, count, timeout);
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

int Gpio_chips::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* link)
{
    return Handler_link::answer<Gpio_chips>(link, client,
                                            [client](Gpio_chips& chips) { chips.answer(client); });
}

void Gpio_chips::on_vanished(UMockdevIoctlBase* /*handler*/, const UMockdevIoctlClient* client,
                             void* link)
{
    // The program closed a descriptor of a chip, or ended: the line it was is released,
    // and so is a request granted on it that was never claimed.
    const Handler_link::Hold hold_chips(link);
    auto* chips = hold_chips.device<Gpio_chips>();
    if (chips == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(chips->log_.lock());
    std::vector<std::uint32_t> gone;
    for (const auto& [id, held] : chips->held_) {
        if (held.line == client || (held.line == nullptr && held.requester == client)) {
            gone.push_back(id);
        }
    }
    for (std::uint32_t id : gone) {
        chips->release(id);
    }
    // A descriptor that watched lines watches no more.
    const auto watcher = chips->watchers_.find(const_cast<UMockdevIoctlClient*>(client));
    if (watcher != chips->watchers_.end()) {
        if (watcher->second.events >= 0) {
            close(watcher->second.events);
        }
        g_object_unref(watcher->first);
        chips->watchers_.erase(watcher);
    }
}

int Gpio_chips::record(const Gpio_request& request)
{
    log_.keep(request);
    return log_.count(request.kind);
}

void Gpio_chips::answer(UMockdevIoctlClient* client)
{
    Gpio_request request;
    request.at = std::chrono::steady_clock::now();
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    request.chip = static_cast<std::size_t>(
        std::find_if(chips_.begin(), chips_.end(),
                     [&](const Chip& chip) { return chip.node == devnode; }) -
        chips_.begin());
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

    // Every pull that a program wrote before this request is the line's level by now.
    sysfs_->catch_up();
    Reply reply;
    {
        // The whole answer under the lock: once the destructor holds it, no answer is
        // under way and none touches the chips.
        std::lock_guard<std::mutex> hold(log_.lock());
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
        show_changes(request.at);
    }
    if (data != nullptr) {
        g_object_unref(data);
    }
}

} // namespace sim_board

#include "Gpio_chips.h"

#include "Environment.h"

#include <umockdev.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

constexpr const char* node_prefix = "/dev/gpiochip";

Gpio_request_kind kind_of(unsigned long number)
{
    switch (number) {
    case GPIO_GET_CHIPINFO_IOCTL:
        return Gpio_request_kind::chip_info;
    case GPIO_V2_GET_LINE_IOCTL:
        return Gpio_request_kind::line_request;
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
        return Gpio_request_kind::set_values;
    default:
        return Gpio_request_kind::other;
    }
}

// The processes started from this one, and theirs, by their pids.
std::vector<std::string> descendants()
{
    std::vector<std::string> found;
    std::vector<std::string> parents = {std::to_string(getpid())};
    while (!parents.empty()) {
        const std::string parent = parents.back();
        parents.pop_back();
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + parent + "/task", error)) {
            std::ifstream children(task.path() / "children");
            for (std::string pid; children >> pid;) {
                found.push_back(pid);
                parents.push_back(pid);
            }
        }
    }
    return found;
}

// The descriptor that a process started from this one holds open on path (the file of a
// node in the testbed); -1 when none does.
int descriptor_on(const std::filesystem::path& path)
{
    for (const std::string& pid : descendants()) {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(fd.path(), unreadable) == path) {
                return std::stoi(fd.path().filename());
            }
        }
    }
    return -1;
}

} // namespace

Gpio_chips::Gpio_chips(std::vector<Gpio_chip> chips) : chips_(std::move(chips))
{
    testbed_ = umockdev_testbed_new();
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const std::string name = "gpiochip" + std::to_string(i);
        // A node with contents (a plain file), as umockdev needs to create it.
        std::ostringstream device;
        device << "P: /devices/platform/soc/" << name << "\nN: " << name << "=00\nE: DEVNAME=/dev/"
               << name << "\nE: SUBSYSTEM=gpio\nA: dev=254:" << i << "\n";
        GError* error = nullptr;
        if (umockdev_testbed_add_from_string(testbed_, device.str().c_str(), &error) == FALSE ||
            umockdev_testbed_attach_ioctl(testbed_, node(i).c_str(), handler_, &error) == FALSE) {
            const std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("umockdev cannot add " + node(i) + ": " + message);
        }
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

std::vector<std::string> Gpio_chips::environment(const std::string& before_preload) const
{
    char* root = umockdev_testbed_get_root_dir(testbed_);
    std::vector<std::string> result = {
        std::string("UMOCKDEV_DIR=") + root,
        before_preload.empty()
            ? sim_board::preload_assignment()
            : sim_board::preload_assignment({before_preload, sim_board::preload_library()})};
    g_free(root);
    return result;
}

int Gpio_chips::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
{
    static_cast<Gpio_chips*>(self)->answer(client);
    return TRUE;
}

int Gpio_chips::record(const Gpio_request& request)
{
    requests_.push_back(request);
    const std::size_t nth = ++seen_.at(static_cast<std::size_t>(request.kind));
    // The failure asked for last, where several fall on this request.
    const auto failure = std::find_if(failures_.rbegin(), failures_.rend(), [&](const Failure& f) {
        return f.kind == request.kind && (f.nth == nth || (f.onwards && nth > f.nth));
    });
    int error_number = request.kind == Gpio_request_kind::other ? ENOTTY : 0;
    if (failure != failures_.rend()) {
        error_number = failure->error_number;
    }
    return error_number;
}

void Gpio_chips::answer(UMockdevIoctlClient* client)
{
    // The whole answer under the lock: once the destructor holds it, no answer is under
    // way and none touches the chips.
    std::lock_guard<std::mutex> hold(lock_);
    Gpio_request request;
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    request.chip = std::stoul(devnode.substr(std::strlen(node_prefix)));
    request.number = umockdev_ioctl_client_get_request(client);
    request.kind = kind_of(request.number);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // The memory the request's pointer names, read into this process; what is written
    // into it reaches the program when the request is completed.
    std::size_t size = 0;
    switch (request.kind) {
    case Gpio_request_kind::chip_info:
        size = sizeof(gpiochip_info);
        break;
    case Gpio_request_kind::line_request:
        size = sizeof(gpio_v2_line_request);
        break;
    case Gpio_request_kind::set_values:
        size = sizeof(gpio_v2_line_values);
        break;
    case Gpio_request_kind::other:
        break;
    }
    GError* error = nullptr;
    UMockdevIoctlData* data =
        size == 0 ? nullptr : umockdev_ioctl_data_resolve(arg, 0, size, &error);
    g_clear_error(&error);
    if (data != nullptr && request.kind == Gpio_request_kind::line_request) {
        std::memcpy(&request.line, data->data, sizeof request.line);
    } else if (data != nullptr && request.kind == Gpio_request_kind::set_values) {
        std::memcpy(&request.values, data->data, sizeof request.values);
    }

    int error_number = record(request);
    if (request.kind == Gpio_request_kind::chip_info && error_number == 0) {
        error_number = chips_.at(request.chip).chipinfo_errno;
    }
    if (data == nullptr && size != 0 && error_number == 0) {
        error_number = EFAULT;
    }
    if (error_number == 0 && request.kind == Gpio_request_kind::chip_info) {
        gpiochip_info info{};
        std::strncpy(info.name, devnode.c_str() + std::strlen("/dev/"), sizeof info.name - 1);
        std::strncpy(info.label, chips_.at(request.chip).label.c_str(), sizeof info.label - 1);
        info.lines = 54;
        std::memcpy(data->data, &info, sizeof info);
    } else if (error_number == 0 && request.kind == Gpio_request_kind::line_request) {
        // The kernel hands back a new descriptor for the line. Here the line is the chip's
        // own descriptor in the program, so that its set-values requests come to this
        // chip's handler too.
        char* root = umockdev_testbed_get_root_dir(testbed_);
        const int fd = descriptor_on(std::filesystem::path(root) / devnode.substr(1));
        g_free(root);
        if (fd < 0) {
            error_number = ENODEV;
        } else {
            gpio_v2_line_request granted = request.line;
            granted.fd = fd;
            std::memcpy(data->data, &granted, sizeof granted);
        }
    }
    umockdev_ioctl_client_complete(client, error_number == 0 ? 0 : -1, error_number);
    if (data != nullptr) {
        g_object_unref(data);
    }
}

} // namespace test_support

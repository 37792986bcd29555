#include "Spi_board.h"

#include "Environment.h"
#include "Testbed.h"

#include <umockdev.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim_board {
namespace {

constexpr const char* unbind_file = "/sys/bus/spi/drivers/spidev/unbind";
constexpr const char* bind_file = "/sys/bus/spi/drivers/spidev/bind";
constexpr const char* bufsiz_file = "/sys/module/spidev/parameters/bufsiz";

// The spidev devices on chip select 0 and 1, by their names.
const std::array<const char*, 2> device_names = {"spi0.0", "spi0.1"};
const std::array<const char*, 2> device_nodes = {"/dev/spidev0.0", "/dev/spidev0.1"};

// A spidev node as umockdev needs it to create the file under /dev (153 is spidev's major).
std::string device_record(unsigned cs)
{
    const std::string n = std::to_string(cs);
    return "P: /devices/platform/soc/spi0/spidev0." + n + "\nN: spidev0." + n +
           "=00\nE: DEVNAME=/dev/spidev0." + n + "\nE: SUBSYSTEM=spidev\nA: dev=153:" + n + "\n";
}

// The chip select of the device that text names, as written into bind or unbind (with
// echo's line end or not); 2 for none.
unsigned named_device(const std::string& text)
{
    for (unsigned cs = 0; cs < device_names.size(); ++cs) {
        if (text == device_names.at(cs) || text == std::string(device_names.at(cs)) + "\n") {
            return cs;
        }
    }
    return static_cast<unsigned>(device_names.size());
}

// umockdev 0.17 asks GIO to read zero bytes into no buffer for a read() or write() of
// none, which GIO reports as a critical message, and which answers it anyway: that one
// message is not shown, every other one is.
void drop_zero_length_notice(const gchar* domain, GLogLevelFlags level, const gchar* message,
                             gpointer /*data*/)
{
    if (message != nullptr &&
        std::strstr(message, "g_input_stream_read_all: assertion 'buffer != NULL'") != nullptr) {
        return;
    }
    g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

Spi_controller raspberry_pi_4_spi()
{
    return {};
}

Spi_controller raspberry_pi_5_spi()
{
    return {.mode_bits = SPI_CPOL | SPI_CPHA | SPI_LOOP | SPI_CS_HIGH,
            .bits_per_word_mask = ~0U << (4 - 1), // 4 to 32 bits
            .max_speed_hz = 200'000'000,
            .device_max_speed_hz = 125'000'000,
            .bufsiz = 4096,
            .buffer_alignment = 128,
            .message_max = 1U << 20U,
            .gpio_chip_select = true,
            .divided_clock_hz = 200'000'000};
}

Spi_board::Spi_board(Node node, Record record, Spi_controller controller)
    : log_(record == Record::every_request), default_answer_([](const Bytes&) { return Bytes{}; }),
      controller_(controller)
{
    for (Spidev& device : spidevs_) {
        device.settings.speed_hz = controller_.device_max_speed_hz;
        // A GPIO chip select is active high for the SPI core: the GPIO library turns it round.
        if (controller_.gpio_chip_select) {
            device.settings.mode |= SPI_CS_HIGH;
        }
    }
    static const unsigned quiet = g_log_set_handler(
        "GLib-GIO", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        drop_zero_length_notice, nullptr);
    static_cast<void>(quiet);
    testbed_ = umockdev_testbed_new();
    if (node == Node::absent) {
        return;
    }
    handler_ = umockdev_ioctl_base_new();
    completer_ = std::thread([this] { complete_due(); });
    link_.connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl));
    link_.connect(handler_, "handle-read", G_CALLBACK(on_read));
    link_.connect(handler_, "handle-write", G_CALLBACK(on_write));
    link_.connect(handler_, "client-connected", G_CALLBACK(on_connected));
    // Made before any node is attached: umockdev's worker reads it with every request.
    watch_ = std::make_unique<Sysfs_watch>(testbed_);
    // The driver's buffer, as its module parameter shows it.
    const std::filesystem::path bufsiz = watch_->file(bufsiz_file);
    std::filesystem::create_directories(bufsiz.parent_path());
    std::ofstream(bufsiz) << controller_.bufsiz << '\n';
    watch_->watch(unbind_file, [this](const std::string& text) { unbind(text); });
    watch_->watch(bind_file, [this](const std::string& text) { bind(text); });
    for (unsigned cs = 0; cs < spidevs_.size(); ++cs) {
        add_node(testbed_, device_record(cs), device_nodes.at(cs), handler_);
    }
}

Spi_board::~Spi_board()
{
    link_.cut();
    if (handler_ != nullptr) {
        for (const char* device_node : device_nodes) {
            umockdev_testbed_detach_ioctl(testbed_, device_node, nullptr);
        }
        g_object_unref(handler_);
    }
    if (completer_.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(pending_lock_);
            ending_ = true;
        }
        pending_due_.notify_all();
        completer_.join();
    }
    if (handler_ != nullptr) {
        std::lock_guard<std::mutex> hold(log_.lock());
        for (const auto& [client, binding] : clients_) {
            g_object_unref(client);
        }
    }
    watch_.reset();
    g_object_unref(testbed_);
}

void Spi_board::script(std::vector<Bytes> answers)
{
    std::lock_guard<std::mutex> hold(log_.lock());
    script_ = std::move(answers);
    answered_ = 0;
}

void Spi_board::set_default_answer(Answer answer)
{
    std::lock_guard<std::mutex> hold(log_.lock());
    default_answer_ = std::move(answer);
}

void Spi_board::attach(std::shared_ptr<Spi_device> device)
{
    std::lock_guard<std::mutex> hold(log_.lock());
    device_ = std::move(device);
}

Spi_settings Spi_board::settings() const
{
    std::lock_guard<std::mutex> hold(log_.lock());
    return spidevs_.at(0).settings;
}

void Spi_board::fail(Request_kind kind, int nth, int error_number)
{
    log_.fail(kind, static_cast<std::size_t>(nth), error_number);
}

void Spi_board::observe(Transfer_observer observer)
{
    log_.observe(std::move(observer));
}

std::vector<Request> Spi_board::requests() const
{
    return log_.requests();
}

std::vector<Request> Spi_board::transfers() const
{
    return log_.requests(Request_kind::transfer);
}

std::vector<std::string> Spi_board::environment(const std::string& fortified_io) const
{
    return testbed_environment(testbed_, {fortified_io, preload_library()});
}

void Spi_board::on_connected(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                             void* link)
{
    const Handler_link::Hold hold_board(link);
    auto* board = hold_board.device<Spi_board>();
    if (board == nullptr) {
        return;
    }
    board->watch_->catch_up();
    // A descriptor that the program closed before this open has its end of the stream
    // pending on this same worker thread: let it be seen first.
    GMainContext* worker = g_main_context_get_thread_default();
    for (int i = 0; i < 64 && g_main_context_iteration(worker, FALSE) != FALSE; ++i) {
    }
    const std::lock_guard<std::mutex> hold(board->log_.lock());
    board->sweep();
    // Kept until its stream has closed (umockdev lets a client go then, and emits no
    // client-vanished): sweep() sees it closed.
    const unsigned cs = chip_select_of(client);
    board->clients_[static_cast<UMockdevIoctlClient*>(g_object_ref(client))] = {
        cs, board->spidevs_.at(cs).binding};
}

void Spi_board::sweep()
{
    for (auto at = clients_.begin(); at != clients_.end();) {
        if (umockdev_ioctl_client_get_connected(at->first) != FALSE) {
            ++at;
            continue;
        }
        const Client gone = at->second;
        g_object_unref(at->first);
        at = clients_.erase(at);
        // spidev's release: at the last close of the bound device, its speed as at probe.
        const bool others = std::any_of(clients_.begin(), clients_.end(), [gone](const auto& c) {
            return c.second.binding == gone.binding;
        });
        Spidev& device = spidevs_.at(gone.cs);
        if (gone.binding != 0 && gone.binding == device.binding && !others) {
            device.settings.speed_hz = controller_.device_max_speed_hz;
        }
    }
}

unsigned Spi_board::chip_select_of(UMockdevIoctlClient* client)
{
    const char* node = umockdev_ioctl_client_get_devnode(client);
    return node != nullptr && std::string(node) == device_nodes.at(1) ? 1 : 0;
}

bool Spi_board::shut_down(UMockdevIoctlClient* client) const
{
    const Spidev& device = spidevs_.at(chip_select_of(client));
    const auto known = clients_.find(client);
    return device.binding == 0 ||
           (known != clients_.end() && known->second.binding != device.binding);
}

void Spi_board::unbind(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(log_.lock());
    const unsigned cs = named_device(text);
    if (cs >= spidevs_.size() || spidevs_.at(cs).binding == 0) {
        return;
    }
    Spidev& device = spidevs_.at(cs);
    device.binding = 0;
    // The node goes, as the kernel destroys it; the descriptors open on it stay.
    const std::string node = watch_->file(device_nodes.at(cs));
    std::ifstream in(node, std::ios::binary);
    device.node_contents.assign(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
    std::error_code ignored; // a node already gone is gone
    std::filesystem::remove(node, ignored);
}

void Spi_board::bind(const std::string& text)
{
    const std::lock_guard<std::mutex> hold(log_.lock());
    const unsigned cs = named_device(text);
    if (cs >= spidevs_.size() || spidevs_.at(cs).binding != 0) {
        return;
    }
    Spidev& device = spidevs_.at(cs);
    std::ofstream(watch_->file(device_nodes.at(cs)), std::ios::binary) << device.node_contents;
    device.binding = ++bindings_;
    // A new spidev on the device: its speed the device's own, its mode the device's still.
    device.settings.speed_hz = controller_.device_max_speed_hz;
}

int Spi_board::on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* link)
{
    return Handler_link::answer<Spi_board>(link, client,
                                           [client](Spi_board& board) { board.answer(client); });
}

int Spi_board::on_read(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* link)
{
    return Handler_link::answer<Spi_board>(link, client, [client](Spi_board& board) {
        board.answer_read_write(client, Request_kind::read);
    });
}

int Spi_board::on_write(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* link)
{
    return Handler_link::answer<Spi_board>(link, client, [client](Spi_board& board) {
        board.answer_read_write(client, Request_kind::write);
    });
}
} // namespace sim_board

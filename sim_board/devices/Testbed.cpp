#include "Testbed.h"

#include "Environment.h"

#include <umockdev.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace sim_board {

void add_node(UMockdevTestbed* testbed, const std::string& record, const std::string& node,
              UMockdevIoctlBase* handler)
{
    GError* error = nullptr;
    const bool added = umockdev_testbed_add_from_string(testbed, record.c_str(), &error) != FALSE;
    if (!added || umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler, &error) == FALSE) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot " + std::string(added ? "attach to " : "add ") +
                                 node + ": " + message);
    }
}

std::vector<std::string> testbed_environment(UMockdevTestbed* testbed,
                                             const std::vector<std::string>& preloads)
{
    char* root = umockdev_testbed_get_root_dir(testbed);
    std::vector<std::string> result = {std::string("UMOCKDEV_DIR=") + root,
                                       preload_assignment(preloads)};
    g_free(root);
    return result;
}

// The device a link leads to, and how many callbacks hold it.
struct Handler_link::State {
    std::mutex lock;
    std::condition_variable idle;
    void* device;
    unsigned holds = 0;
};

Handler_link::Handler_link(void* device) : state_(std::make_shared<Handler_link::State>())
{
    state_->device = device;
}

void Handler_link::connect(UMockdevIoctlBase* handler, const char* signal, void (*callback)())
{
    // Each connection's own share of the state, which GLib frees with the connection.
    g_signal_connect_data(
        handler, signal, callback, new std::shared_ptr<State>(state_),
        [](gpointer share, GClosure* /*closure*/) {
            delete static_cast<std::shared_ptr<State>*>(share);
        },
        static_cast<GConnectFlags>(0));
}

void Handler_link::cut()
{
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->device = nullptr;
    state_->idle.wait(hold, [this] { return state_->holds == 0; });
}

Handler_link::Hold::Hold(void* user_data)
    : state_(static_cast<std::shared_ptr<State>*>(user_data)->get()), device_(nullptr)
{
    const std::lock_guard<std::mutex> hold(state_->lock);
    device_ = state_->device;
    if (device_ != nullptr) {
        ++state_->holds;
    }
}

Handler_link::Hold::~Hold()
{
    if (device_ != nullptr) {
        const std::lock_guard<std::mutex> hold(state_->lock);
        if (--state_->holds == 0) {
            state_->idle.notify_all();
        }
    }
}

void Handler_link::refuse(UMockdevIoctlClient* client)
{
    umockdev_ioctl_client_complete(client, -1, ENODEV);
}

} // namespace sim_board

// What every device of the simulated board shares: its node put into the umockdev testbed
// from a record as the kernel would make it, with the handler that answers its requests
// attached, and the environment a program needs to find the testbed. Each device
// (Spi_board, Gpio_chips) keeps only its own decoding and answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

// umockdev's own struct tags, declared here so that users of the board need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

// Adds the node of `record` (umockdev's P:, N:, E: and A: lines; a node with contents, so
// that umockdev makes its file) to the testbed, and attaches handler to its path `node`.
// Throws std::runtime_error with umockdev's reason when either fails.
void add_node(UMockdevTestbed* testbed, const std::string& record, const std::string& node,
              UMockdevIoctlBase* handler);

// UMOCKDEV_DIR for the testbed, and the preload libraries in their order (umockdev's last),
// as a program takes them (preload_assignment).
std::vector<std::string> testbed_environment(UMockdevTestbed* testbed,
                                             const std::vector<std::string>& preloads);

// How a handler's signals reach the device that answers them. umockdev's workers can emit
// a signal after the device has detached its nodes and gone: the open, or a request, of a
// program that has ended since, still in umockdev's hands. The signal reaches this link,
// which each connected signal holds until umockdev lets the handler go, rather than the
// device: cut, the link gives no device, and the client is told ENODEV.
class Handler_link {
    struct State;

  public:
    explicit Handler_link(void* device);

    // Connects `signal` of `handler` to `callback` (a G_CALLBACK), whose user data is the
    // link: Hold opens it.
    void connect(UMockdevIoctlBase* handler, const char* signal, void (*callback)());

    // From here on no signal reaches the device; returns once the ones under way have
    // ended. The device's destructor cuts its link first.
    void cut();

    // The device for one callback, held until the hold ends; nullptr once the link is cut.
    class Hold {
      public:
        explicit Hold(void* user_data);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold(Hold&&) = delete;
        Hold& operator=(Hold&&) = delete;

        template <class Device> Device* device() const { return static_cast<Device*>(device_); }

      private:
        State* state_;
        void* device_;
    };

    // A handle-* signal's callback, with its user data: the request of `client` answered
    // by respond(device) while the link holds it, ENODEV once it is cut. Returns what
    // such a callback returns (TRUE: answered).
    template <class Device, class Respond>
    static int answer(void* user_data, UMockdevIoctlClient* client, const Respond& respond)
    {
        const Hold hold(user_data);
        if (auto* device = hold.device<Device>()) {
            respond(*device);
        } else {
            refuse(client);
        }
        return 1;
    }

  private:
    // The answer of a device that is gone to a request: ENODEV.
    static void refuse(UMockdevIoctlClient* client);

    std::shared_ptr<State> state_;
};

} // namespace sim_board

// The GPIO chips of a simulated board, for the GPIO backend: /dev/gpiochip0, 1, ... in a
// umockdev testbed, whose ioctl requests are answered here as the kernel's GPIO character
// device answers them. Each chip tells its label (GPIO_GET_CHIPINFO_IOCTL), grants a line
// request (GPIO_V2_GET_LINE_IOCTL) and takes the values set on the line it granted
// (GPIO_V2_LINE_SET_VALUES_IOCTL); chosen requests fail with a chosen errno. Every request
// is recorded in order, as the program put it. The line's descriptor handed back is the
// program's own descriptor of the chip (found in /proc among this process's children),
// since only the chips' nodes reach this handler: a program that closed its chip would
// close its line too, which the backend never does.
#pragma once

#include <linux/gpio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// umockdev's own struct tags, declared here so that users of the chips need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace test_support {

// One chip of the testbed: its label, or the errno its GPIO_GET_CHIPINFO_IOCTL fails with.
struct Gpio_chip {
    std::string label;
    int chipinfo_errno = 0;
};

enum class Gpio_request_kind { chip_info, line_request, set_values, other };

// One request a chip received.
struct Gpio_request {
    std::size_t chip = 0;
    unsigned long number = 0;
    Gpio_request_kind kind = Gpio_request_kind::other;
    gpio_v2_line_request line{};  // a line request, as the program filled it
    gpio_v2_line_values values{}; // the bits and mask of a set-values request
};

class Gpio_chips {
  public:
    explicit Gpio_chips(std::vector<Gpio_chip> chips);
    ~Gpio_chips();
    Gpio_chips(const Gpio_chips&) = delete;
    Gpio_chips& operator=(const Gpio_chips&) = delete;

    static std::string node(std::size_t i);

    // The nth request (from 1) of this kind fails with result -1 and this errno.
    void fail(Gpio_request_kind kind, int nth, int error_number);
    // The nth request of this kind and every one after it fail so.
    void fail_from(Gpio_request_kind kind, int nth, int error_number);

    // The requests so far, in order; those of one kind.
    std::vector<Gpio_request> requests() const;
    std::vector<Gpio_request> requests(Gpio_request_kind kind) const;

    // Waits until at least count requests of this kind came; false past the timeout.
    bool wait_for(Gpio_request_kind kind, std::size_t count,
                  std::chrono::milliseconds timeout) const;

    // The testbed and the preload libraries for Launch::environment: before_preload (such
    // as a seam) first when given, umockdev's last.
    std::vector<std::string> environment(const std::string& before_preload = "") const;

  private:
    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void answer(UMockdevIoctlClient* client);
    // The errno the request fails with, 0 for none; the request recorded and counted.
    // Called under the lock.
    int record(const Gpio_request& request);

    std::vector<Gpio_chip> chips_;
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex lock_; // the handler runs on umockdev's worker thread
    std::vector<Gpio_request> requests_;
    std::array<std::size_t, static_cast<std::size_t>(Gpio_request_kind::other) + 1> seen_{};
    struct Failure {
        Gpio_request_kind kind;
        std::size_t nth;
        bool onwards;
        int error_number;
    };
    std::vector<Failure> failures_;
};

} // namespace test_support

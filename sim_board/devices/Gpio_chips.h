// The simulated board's GPIO chips: /dev/gpiochip0, 1, ... in a umockdev testbed, each
// answering the kernel's GPIO character device as Linux 6.1 does
// (drivers/gpio/gpiolib-cdev.c), both its uAPI v2 and the v1 that older clients
// (libgpiod 1.6) speak: chip and line information, line requests under a consumer's name,
// values set and read, a line's configuration changed, with the kernel's checks and errors
// (EINVAL, EBUSY, EPERM; EOPNOTSUPP for hardware timestamps, which Debian's kernel lacks).
// A line is busy (EBUSY) while a request holds it and free again once the request's
// descriptor is closed (or its program ends, however it ends); a line that the kernel
// holds itself (a driver's, a hog: Gpio_kernel_line) is busy always. Every line request
// gets a descriptor of its own through the line library preloaded into the program
// (gpio_lines/). Each chip is /dev/gpiochipN with the number its layout gives, on the GPIO
// bus in sysfs (/sys/bus/gpio/devices/gpiochipN) as the kernel puts it.
//
// A line keeps the level it was last driven to, also when it is made an input (so gpioset
// then gpioget reads back what was set); a bias pulls an input up or down. Lines have no
// interrupt: edge detection is refused as the kernel refuses it on such a line (ENXIO;
// ENODEV for v1's line events), and so are the line information watches (EINVAL, as from
// a kernel built without them).
//
// For tests, chosen requests fail with a chosen errno, and every request is recorded in
// order as the program put it (unless told not to, for runs of any length); observers see
// every change of a line's level as it happens.
#pragma once

#include "Request_log.h"

#include <linux/gpio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// umockdev's own struct tags, declared here so that users of the chips need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

// A line's pull at reset, before any request sets its bias.
enum class Gpio_pull { none, up, down };

// A line that the kernel holds itself (a driver's, such as an SPI controller's chip
// select, or a hog of the device tree): used, under its consumer, with its flags
// (GPIO_V2_LINE_FLAG_*: direction, active-low), driven to its logical value when an
// output; busy for every request, never released.
struct Gpio_kernel_line {
    unsigned offset = 0;
    std::string consumer;
    std::uint64_t flags = 0;
    int value = 0;
};

// One chip: its label, the errno its GPIO_GET_CHIPINFO_IOCTL fails with (0: none), and
// its lines' names ("" for a line without one), as many as it has lines; the N of its
// /dev/gpiochipN (-1: its place among the chips), the folder of its device in sysfs,
// whether its lines have interrupts (edge detection), each line's pull at reset (none
// for a line past the list), and the lines the kernel holds.
struct Gpio_chip {
    std::string label;
    int chipinfo_errno = 0;
    std::vector<std::string> line_names = std::vector<std::string>(54);
    int number = -1;
    std::string device = "/devices/platform/soc/fe200000.gpio";
    bool interrupts = true;
    std::vector<Gpio_pull> pulls = {};
    std::vector<Gpio_kernel_line> kernel_lines = {};
};

// The Raspberry Pi 4's GPIO controller as Raspberry Pi OS shows it: pinctrl-bcm2711, 58
// lines, the 40-pin header's named GPIO2 to GPIO27 (ID_SDA and ID_SCL on 0 and 1), with
// the BCM2711's pulls at reset (up on GPIO 0 to 8, down on 9 to 27).
Gpio_chip raspberry_pi_4_controller();

// A board's GPIO chips in the kernel's order, as its device tree makes them on a current
// Raspberry Pi OS kernel. spi: the SPI device is on the board, and so the SPI controller
// holds its chip selects, GPIO 8 and 7 ("spi0 CS0", "spi0 CS1", active-low outputs).
//
// The Raspberry Pi 4: gpiochip0 the controller above, gpiochip1 the firmware's expander
// (raspberrypi-exp-gpio, 8 lines, no interrupts).
std::vector<Gpio_chip> raspberry_pi_4_chips(bool spi = true);
// The Raspberry Pi 5: gpiochip0 the RP1's pinctrl-rp1 (54 lines, the header's GPIO0 to
// GPIO27 with the same pulls at reset as the Pi 4's), then the BCM2712's own gpio-brcmstb
// banks, gpiochip10 and 11 (32 and 4 lines), gpiochip12 and 13 (the always-on banks, 17
// and 6 lines, no interrupts; line 2 of gpiochip12 held high by its hog "RP1 RUN pin").
std::vector<Gpio_chip> raspberry_pi_5_chips(bool spi = true);

enum class Gpio_request_kind {
    chip_info,
    line_info,
    line_request,
    set_values,
    get_values,
    set_config,
    other
};

// One request a chip received, as the program put it.
struct Gpio_request {
    std::size_t chip = 0;
    unsigned long number = 0;
    Gpio_request_kind kind = Gpio_request_kind::other;
    // A line request (v1's in v2's form: offsets, count, flags, consumer)
    gpio_v2_line_request line{};
    gpio_v2_line_values values{}; // the bits and mask of a v2 set-values request
    std::chrono::steady_clock::time_point at;
};

// Sees a line's level change, just after the request that changed it was answered: the
// chip, the line, the new level (0 or 1) and when the request came. Called on umockdev's
// worker thread under the chips' lock: it must not call the chips back.
using Gpio_level_observer = std::function<void(std::size_t chip, unsigned line, int level,
                                               std::chrono::steady_clock::time_point at)>;

class Gpio_chips {
  public:
    // every_request: requests() holds every request; none: nothing is kept, so that the
    // chips' memory stays the same however long a program runs.
    enum class Record { every_request, none };

    // The chips go into testbed when given (another device's, so that a program sees one
    // board), into a testbed of their own otherwise.
    explicit Gpio_chips(std::vector<Gpio_chip> chips, Record record = Record::every_request,
                        UMockdevTestbed* testbed = nullptr);
    ~Gpio_chips();
    Gpio_chips(const Gpio_chips&) = delete;
    Gpio_chips& operator=(const Gpio_chips&) = delete;

    // The node of the chip at index i (/dev/gpiochipN, N its number).
    std::string node(std::size_t i) const;

    // The nth request (from 1) of this kind fails with result -1 and this errno.
    void fail(Gpio_request_kind kind, int nth, int error_number);
    // The nth request of this kind and every one after it fail so.
    void fail_from(Gpio_request_kind kind, int nth, int error_number);

    // Every level change from now on is shown to observer too.
    void observe(Gpio_level_observer observer);

    // The requests so far, in order; those of one kind. Always empty with Record::none.
    std::vector<Gpio_request> requests() const;
    std::vector<Gpio_request> requests(Gpio_request_kind kind) const;

    // Waits until at least count requests of this kind came; false past the timeout.
    bool wait_for(Gpio_request_kind kind, std::size_t count,
                  std::chrono::milliseconds timeout) const;

    // A line's level now, and whether a request holds it.
    int level(std::size_t chip, unsigned line) const;
    bool line_held(std::size_t chip, unsigned line) const;

    // The testbed and the preload libraries for a program: before_preload (such as a
    // seam) first when given, then the line library (gpio_lines/) and the fortified reads
    // (fortified_io/), umockdev's last.
    std::vector<std::string> environment(const std::string& line_library,
                                         const std::string& fortified_io,
                                         const std::string& before_preload = "") const;

  private:
    struct Line {
        std::string name;
        std::string consumer;
        std::uint64_t flags = 0; // GPIO_V2_LINE_FLAG_*, as requested or configured
        bool requested = false;
        bool kernel = false; // held by the kernel itself
        bool output = false;
        int level = 0; // physical
    };
    struct Chip {
        Gpio_chip layout;
        std::vector<Line> lines;
        std::string node; // /dev/gpiochipN
    };
    // The lines one granted request holds.
    struct Held {
        std::size_t chip = 0;
        std::vector<unsigned> offsets;
        bool v1 = false;
        UMockdevIoctlClient* requester = nullptr; // the chip's descriptor that asked
        UMockdevIoctlClient* line = nullptr;      // the line's own, once claimed
        int pid = 0;                              // the program that claimed it
    };
    struct Reply {
        long result = 0;
        int error_number = 0;
    };
    // A level change to show the observers once the request is answered.
    struct Change {
        std::size_t chip;
        unsigned line;
        int level;
    };

    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void on_vanished(UMockdevIoctlBase* handler, const UMockdevIoctlClient* client,
                            void* self);
    void answer(UMockdevIoctlClient* client);
    // The errno an injected failure gives the request, 0 for none; recorded and counted.
    int record(const Gpio_request& request);

    // The requests on a chip's descriptor, and on a line's. Called under the lock, as
    // are all below.
    Reply chip_request(UMockdevIoctlClient* client, Gpio_request& request, void* data);
    Reply line_request(std::uint32_t id, Gpio_request& request, void* data);
    // The claim or drop of the line library.
    Reply own_request(UMockdevIoctlClient* client, unsigned long number, const void* data);
    gpio_v2_line_info line_info(std::size_t chip, unsigned offset) const;
    Reply chip_info(std::size_t chip, void* data) const;
    Reply v2_line_info(std::size_t chip, void* data) const;
    Reply v1_line_info(std::size_t chip, void* data) const;
    Reply v2_line_request(UMockdevIoctlClient* client, std::size_t chip, void* data);
    Reply v1_line_request(UMockdevIoctlClient* client, std::size_t chip, gpio_v2_line_request as_v2,
                          void* data);
    Reply v1_event_request(std::size_t chip, const void* data) const;
    Reply grant(UMockdevIoctlClient* client, std::size_t chip, const gpio_v2_line_request& wanted,
                bool v1, __s32& fd);
    // Sets a line's direction, flags and level as a request or configuration asks.
    void configure(std::size_t chip, unsigned offset, std::uint64_t flags, int value);
    void drive(std::size_t chip, unsigned offset, int level);
    void release(std::uint32_t id);
    // Whether the program that holds the lines runs on; the requests of those that ended
    // (killed, or gone without closing the line) released.
    static bool alive(const Held& held);
    void sweep();
    // A held line's logical value (active-low turned round), whether it is an output.
    int logical(const Held& held, unsigned i) const;
    void set_logical(const Held& held, unsigned i, int value);
    bool is_output(const Held& held, unsigned i) const;
    Reply v2_get_values(const Held& held, gpio_v2_line_values& values) const;
    Reply v2_set_values(const Held& held, const gpio_v2_line_values& values);
    Reply v2_set_config(const Held& held, const gpio_v2_line_config& config);
    Reply v1_get_values(const Held& held, void* data) const;
    Reply v1_set_values(const Held& held, const gpiohandle_data& values);
    Reply v1_set_config(const Held& held, const gpiohandle_config& config);

    std::vector<Chip> chips_;
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;

    // Every request recorded and counted, the failures asked for, the observers; its
    // lock is the chips' (the handler runs on umockdev's worker thread).
    Request_log<Gpio_request, Gpio_request_kind, Gpio_level_observer> log_;
    std::map<std::uint32_t, Held> held_;
    std::uint32_t next_id_ = 0;
    std::vector<Change> changes_;
};

} // namespace sim_board

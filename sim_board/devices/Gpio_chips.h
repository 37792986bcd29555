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
// Levels as a Raspberry Pi's pads keep them: each line has a pull (its layout's at reset,
// then the bias a request or configuration last set, which stays once the line is
// released); an input reads its pull (with none, it keeps its level); an output its driven
// level, while requested and after, as Raspberry Pi OS's GPIO drivers keep a released
// output driven, until it is made an input.
//
// Events, read and polled on the descriptors as the kernel's: a line request with edge
// detection (v2's edge flags, v1's line events; refused where the chip's lines have no
// interrupt: ENXIO, v1's ENODEV) reads an edge record for each change of its input's level
// from outside, stamped by the clock it chose; a chip's descriptor that watches lines
// (v2's and v1's line information watch, EBUSY twice, EPERM across uAPIs) reads a record
// for each line requested, reconfigured or released. Inputs are driven from outside as the
// kernel's gpio-sim drives them: "pull-up" or "pull-down" written into sim_gpioN/pull in
// the chip's sysfs folder (/sys/bus/gpio/devices/gpiochipN/sim_gpioN/) sets the line's pull,
// and sim_gpioN/value reads its level.
//
// Debouncing, as gpiolib-cdev does it in software (a Pi's GPIO controllers have no
// debounce of their own), on one thread of the chips: a v2 line requested or configured
// with a debounce period (GPIO_V2_LINE_ATTR_ID_DEBOUNCE; it needs an interrupt too, ENXIO
// where there is none) shows it in its information, and every change of its level from
// outside starts the period again. A level held for the whole period becomes the line's
// debounced level, which its values read (with edge detection or without), and an edge
// event for the edges the request asked for, stamped by its clock when the period ends,
// numbered in the request's and the line's sequence; a level that comes back within the
// period is no event. The request's own bias settles at once, as for edges. A period set
// by configuration debounces from the level then; one changed keeps the period running
// and counts from the next change; one removed (or the line made an output), as the
// request's release, cancels the period running: nothing comes of it. The kernel counts
// the period in its ticks (rounded up to a jiffy), the board exactly. uAPI v1 has no
// debounce.
//
// Not modelled: hardware timestamps (EOPNOTSUPP), the kernel's own drivers' lines beyond
// those a layout holds.
//
// For tests, chosen requests fail with a chosen errno, and every request is recorded in
// order as the program put it (unless told not to, for runs of any length); observers see
// every change of a line's level as it happens.
#pragma once

#include "Request_log.h"
#include "Sysfs_watch.h"
#include "Testbed.h"

#include <linux/gpio.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// the BCM2711's pulls at reset (up on GPIO 0 to 8, down on 9 to 27). Debian's kernel with
// the upstream bcm2711-rpi-4-b.dtb (the emulated Pi 4's) names the header's lines by their
// function instead (SDA1, SPI_CE0_N, ...): a client finds a line by its number.
Gpio_chip raspberry_pi_4_controller();

// A line's level at reset: 1 where its pull is up, 0 otherwise.
int reset_level(const Gpio_chip& chip, unsigned line);

// A board's GPIO chips in the kernel's order, as its device tree makes them on a current
// Raspberry Pi OS kernel. spi: the SPI device is on the board, and so the SPI controller
// holds its chip selects, GPIO 8 and 7 ("spi0 CS0", "spi0 CS1", active-low outputs).
//
// The Raspberry Pi 4: gpiochip0 the controller above, gpiochip1 the firmware's expander
// (raspberrypi-exp-gpio, 8 lines, no interrupts).
std::vector<Gpio_chip> raspberry_pi_4_chips(bool spi = true);
// The Raspberry Pi 5: gpiochip0 the RP1's pinctrl-rp1 (54 lines, the header's GPIO0 to
// GPIO27), then the BCM2712's own gpio-brcmstb banks, gpiochip10 and 11 (32 and 4 lines),
// gpiochip12 and 13 (the always-on banks, 17 and 6 lines, no interrupts). The header's
// pulls at reset are the Pi 4's: no source says what the RP1's are (its driver sets none);
// with the SPI device, GPIO 9 to 11 have none, as the tree sets SPI0's pins. The lines that
// the tree's devices hold are held, under their drivers' names: on gpiochip0 the Ethernet
// PHY's reset, the cameras' regulators and the power LED; on gpiochip10 the boot EEPROM's
// SPI chip select ("spi10 CS0"), the power button, the Wi-Fi's regulator and the Bluetooth
// module's shutdown line; on gpiochip12 the hog "RP1 RUN pin" (line 2, high), the SD card's
// I/O voltage, power and card detect, and the activity LED. Their levels are as the drivers
// request them at probe (the SD card's I/O voltage at 3.3 V, which no source says).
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

    // The line's pull set from outside, as writing "pull-up" or "pull-down" into its
    // sim_gpioN/pull does: an input goes to it (an edge, where its request detects one).
    void pull(std::size_t chip, unsigned line, Gpio_pull pull);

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
        int level = 0;                    // physical
        Gpio_pull pull = Gpio_pull::none; // the pad's pull now
        int value_file = -1;              // sim_gpioN/value in the testbed, kept open
        std::uint32_t debounce_us = 0;    // the period its request set, microseconds
        // While debounced: the level the debouncer last took, and when the period that the
        // last change started ends (none running: nothing changed since).
        int debounced = 0;
        std::optional<std::chrono::steady_clock::time_point> settles;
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
        bool event = false;                       // v1's line event request
        // The write end of the program's pipe that the line's descriptor reads its edge
        // events from (-1 until the line library hands it over; the events wait meanwhile),
        // and the events' sequence numbers so far, the request's and each line's.
        int events = -1;
        std::vector<std::string> pending = {};
        std::uint32_t seqno = 0;
        std::vector<std::uint32_t> line_seqno = {};
    };
    // A chip's descriptor that watches lines: the uAPI of its watches (0 before the first),
    // the lines watched, and its pipe as a line request has it.
    struct Watcher {
        std::size_t chip = 0;
        int abi = 0;
        std::vector<bool> watched;
        int events = -1;
        std::vector<std::string> pending = {};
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

    static int on_ioctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* link);
    static void on_vanished(UMockdevIoctlBase* handler, const UMockdevIoctlClient* client,
                            void* link);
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
    Reply v1_event_request(UMockdevIoctlClient* client, std::size_t chip, void* data);
    Reply grant(UMockdevIoctlClient* client, std::size_t chip, const gpio_v2_line_request& wanted,
                bool v1, __s32& fd, bool event = false);
    // Sets a line's direction, flags and level as a request or configuration asks.
    void configure(std::size_t chip, unsigned offset, std::uint64_t flags, int value);
    // A line's level, and the pull that sets it while it is an input; an input's change of
    // level from outside (edge: from a pull, not a request) is an edge to its request.
    void drive(std::size_t chip, unsigned offset, int level, bool edge = false);
    void set_pull(std::size_t chip, unsigned offset, Gpio_pull pull);
    void release(std::uint32_t id);

    // Events (Gpio_events.cpp). The pipe that the line library hands over for a
    // descriptor; a watch or unwatch; a change of a line's information told to the
    // descriptors that watch it; an edge told to the request that detects it.
    Reply event_pipe(UMockdevIoctlClient* client, const void* data);
    Reply watch(UMockdevIoctlClient* client, std::size_t chip, unsigned long number, void* data);
    void notify(std::size_t chip, unsigned offset, std::uint32_t change);
    void edge(std::size_t chip, unsigned offset, int level);
    // The debouncer (Gpio_events.cpp): a line's period set, changed or removed (0) as its
    // request or configuration asks; a change from outside, which starts the period again;
    // the periods ended by now, each line's level taken (an edge where it changed); the
    // thread that waits for them, until the chips go.
    void debounce(std::size_t chip, unsigned offset, std::uint32_t period_us);
    void bounce(std::size_t chip, unsigned offset);
    std::optional<std::chrono::steady_clock::time_point> next_settling() const;
    void settle(std::chrono::steady_clock::time_point now);
    void run_debouncer();
    void stop_debouncer();
    // The sysfs files of gpio-sim for every line: sim_gpioN/pull, watched, and
    // sim_gpioN/value; and a pull written into one.
    void add_sim_files();
    void pull_written(std::size_t chip, unsigned offset, const std::string& text);
    // The level changes so far shown to the observers, as of at.
    void show_changes(std::chrono::steady_clock::time_point at);
    // Whether the program that holds the lines runs on; the requests of those that ended
    // (killed, or gone without closing the line) released.
    static bool alive(const Held& held);
    void sweep();
    // A held line's logical value (active-low turned round; the debounced level of a line
    // debounced), whether it is an output.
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
    // Its signals' way to the chips (on_ioctl, on_vanished).
    Handler_link link_{this};

    // Every request recorded and counted, the failures asked for, the observers; its
    // lock is the chips' (the handler runs on umockdev's worker thread).
    Request_log<Gpio_request, Gpio_request_kind, Gpio_level_observer> log_;
    std::map<std::uint32_t, Held> held_;
    std::uint32_t next_id_ = 0;
    std::vector<Change> changes_;
    std::map<UMockdevIoctlClient*, Watcher> watchers_;
    // The debouncer's thread, woken under the lock when a period starts or the chips go.
    std::condition_variable debouncer_wake_;
    bool debouncer_stops_ = false;
    std::thread debouncer_;
    // The files of the testbed's sysfs that programs write (sim_gpioN/pull); made last and
    // gone first, since its callbacks take the chips' lock.
    std::unique_ptr<Sysfs_watch> sysfs_;
};

} // namespace sim_board

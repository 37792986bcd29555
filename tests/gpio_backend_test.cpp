// led_blink end to end on the GPIO backend, on GPIO chips of a umockdev testbed: each
// /dev/gpiochipN answers GPIO_GET_CHIPINFO_IOCTL with a label chosen by the test, and
// refuses the line request, which only a kernel can grant (a real pin controller toggling
// is for an emulated board). Judged on the program's output, status and every request it
// put to the chips.
#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <umockdev.h>

#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::Outcome;

// One chip of the testbed: its label, or the errno its GPIO_GET_CHIPINFO_IOCTL fails with.
struct Chip {
    std::string label;
    int chipinfo_errno = 0;
};

// One request a chip received; for a line request, what the program asked for.
struct Chip_request {
    std::size_t chip = 0;
    unsigned long number = 0;
    gpio_v2_line_request line{};
};

// /dev/gpiochip0, 1, ... in a umockdev testbed, answered here.
class Gpio_chips {
  public:
    explicit Gpio_chips(std::vector<Chip> chips) : chips_(std::move(chips))
    {
        testbed_ = umockdev_testbed_new();
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
        for (std::size_t i = 0; i < chips_.size(); ++i) {
            const std::string name = "gpiochip" + std::to_string(i);
            // A node with contents (a plain file), as umockdev needs to create it.
            std::ostringstream record;
            record << "P: /devices/platform/soc/" << name << "\nN: " << name
                   << "=00\nE: DEVNAME=/dev/" << name << "\nE: SUBSYSTEM=gpio\nA: dev=254:" << i
                   << "\n";
            GError* error = nullptr;
            if (umockdev_testbed_add_from_string(testbed_, record.str().c_str(), &error) == FALSE ||
                umockdev_testbed_attach_ioctl(testbed_, node(i).c_str(), handler_, &error) ==
                    FALSE) {
                const std::string message = error != nullptr ? error->message : "unknown error";
                g_clear_error(&error);
                throw std::runtime_error("umockdev cannot add " + node(i) + ": " + message);
            }
        }
    }

    ~Gpio_chips()
    {
        for (std::size_t i = 0; i < chips_.size(); ++i) {
            umockdev_testbed_detach_ioctl(testbed_, node(i).c_str(), nullptr);
        }
        g_object_unref(handler_);
        // Once the lock is ours, no answer is under way on umockdev's worker thread.
        std::lock_guard<std::mutex> hold(lock_);
        g_object_unref(testbed_);
    }

    Gpio_chips(const Gpio_chips&) = delete;
    Gpio_chips& operator=(const Gpio_chips&) = delete;

    static std::string node(std::size_t i) { return "/dev/gpiochip" + std::to_string(i); }

    // The testbed and the preload libraries (umockdev's last) for Launch::environment.
    std::vector<std::string> environment(const std::string& before_preload = "") const
    {
        char* root = umockdev_testbed_get_root_dir(testbed_);
        std::vector<std::string> result = {
            std::string("UMOCKDEV_DIR=") + root,
            sim_board::preload_assignment(
                before_preload.empty() ? sim_board::preload_library()
                                       : before_preload + ":" + sim_board::preload_library())};
        g_free(root);
        return result;
    }

    std::vector<Chip_request> requests() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

  private:
    static int on_ioctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, void* self)
    {
        static_cast<Gpio_chips*>(self)->answer(client);
        return TRUE;
    }

    void answer(UMockdevIoctlClient* client)
    {
        Chip_request request;
        const std::string devnode = umockdev_ioctl_client_get_devnode(client);
        request.chip = std::stoul(devnode.substr(std::strlen("/dev/gpiochip")));
        request.number = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        long result = -1;
        int error_number = ENOTTY;
        UMockdevIoctlData* data = nullptr;
        GError* error = nullptr;
        if (request.number == GPIO_GET_CHIPINFO_IOCTL) {
            data = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpiochip_info), &error);
            const Chip& chip = chips_.at(request.chip);
            if (chip.chipinfo_errno != 0) {
                error_number = chip.chipinfo_errno;
            } else if (data != nullptr) {
                gpiochip_info info{};
                std::strncpy(info.name, devnode.c_str() + std::strlen("/dev/"),
                             sizeof info.name - 1);
                std::strncpy(info.label, chip.label.c_str(), sizeof info.label - 1);
                info.lines = 54;
                std::memcpy(data->data, &info, sizeof info);
                result = 0;
                error_number = 0;
            }
        } else if (request.number == GPIO_V2_GET_LINE_IOCTL) {
            data = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpio_v2_line_request), &error);
            if (data != nullptr) {
                std::memcpy(&request.line, data->data, sizeof request.line);
            }
            error_number = EBUSY;
        }
        g_clear_error(&error);
        {
            std::lock_guard<std::mutex> hold(lock_);
            requests_.push_back(request);
        }
        umockdev_ioctl_client_complete(client, result, error_number);
        if (data != nullptr) {
            g_object_unref(data);
        }
    }

    std::vector<Chip> chips_;
    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    mutable std::mutex lock_;
    std::vector<Chip_request> requests_;
};

constexpr const char* not_found = "wiringPiSetup: 40-pin header's GPIO controller "
                                  "(pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1) not found: ";

// A testbed passes a node it does not hold through to the real /dev.
bool real_gpio_chip_present()
{
    return access("/dev/gpiochip0", F_OK) == 0;
}

Outcome run_blink(const std::vector<std::string>& environment)
{
    test_support::Launch launch;
    launch.program = "led_blink";
    launch.environment = environment;
    Child child(launch);
    return child.wait(20s);
}

// No controller of the header: the backend's message, then led_blink's failure path.
void expect_setup_refused(const Outcome& outcome, const std::string& detail)
{
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, "Raspberry Pi blink\n");
    EXPECT_EQ(outcome.err, not_found + detail + "\nwiringPiSetup failed\n");
}

// Only chip information was asked for: no line was requested, no pin touched.
void expect_no_line_request(const Gpio_chips& chips)
{
    for (const Chip_request& r : chips.requests()) {
        EXPECT_EQ(r.number, GPIO_GET_CHIPINFO_IOCTL) << "a request to chip " << r.chip;
    }
}

struct Refused_case : test_support::Named_case {
    std::vector<Chip> chips;
    const char* detail; // what the message says of the chips found
};

class BackendSetupRefused : public testing::TestWithParam<Refused_case> {};

TEST_P(BackendSetupRefused, NamesWhatItLookedForAndWhatItFoundThenStatusOne)
{
    if (real_gpio_chip_present()) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would not hide";
    }
    Gpio_chips chips(GetParam().chips);
    Outcome outcome = run_blink(chips.environment());
    expect_setup_refused(outcome, GetParam().detail);
    expect_no_line_request(chips);
    EXPECT_EQ(chips.requests().size(), GetParam().chips.size()) << "one question per chip";
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BackendSetupRefused,
    testing::Values(
        Refused_case{"NoChip", {}, "/dev/gpiochip*: No such file or directory"},
        Refused_case{"OtherController", {{"9030000.pl061"}}, "/dev/gpiochip0 is 9030000.pl061"},
        Refused_case{"LabelOnlyBeginsLikeTheHeaders",
                     {{"pinctrl-bcm2835-extra"}},
                     "/dev/gpiochip0 is pinctrl-bcm2835-extra"},
        Refused_case{"NoneOfSeveral",
                     {{"gpio-mockup-A"}, {""}, {"raspberrypi-exp-gpio"}},
                     "/dev/gpiochip0 is gpio-mockup-A; /dev/gpiochip1 has no label; "
                     "/dev/gpiochip2 is raspberrypi-exp-gpio"},
        Refused_case{
            "NotAGpioChip", {{"", ENOTTY}}, "/dev/gpiochip0: Inappropriate ioctl for device"}),
    test_support::case_name);

// The chips belong to a group the user is not in: the open's own error, for each chip.
TEST(BackendSetupRefusedOpen, PermissionDeniedNamesTheChip)
{
    if (real_gpio_chip_present()) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would not hide";
    }
    Gpio_chips chips({{"pinctrl-bcm2835"}});
    std::vector<std::string> environment =
        chips.environment(test_support::seam_path("libfail_open.so"));
    environment.insert(environment.end(), {"FAIL_OPEN_PATH=/dev/gpiochip0",
                                           "FAIL_OPEN_ERRNO=" + std::to_string(EACCES)});
    Outcome outcome = run_blink(environment);
    expect_setup_refused(outcome, "/dev/gpiochip0: Permission denied");
    EXPECT_TRUE(chips.requests().empty());
}

// The header's controller found by its label, wherever it is among the chips (a chip
// that cannot be opened is passed over): led_blink's pin 8 asked for as BCM GPIO 2, one
// output line under the program's name. The line is refused, as busy: pinMode says so,
// the first digitalWrite says the pin is not an output and the next ones stay silent.
struct Found_case : test_support::Named_case {
    std::vector<Chip> chips;
    std::size_t header_chip;
    const char* unopenable = nullptr;
};

class BackendHeaderController : public testing::TestWithParam<Found_case> {};

TEST_P(BackendHeaderController, Pin8AskedForAsGpio2OutputUnderTheProgramsName)
{
    if (real_gpio_chip_present()) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would not hide";
    }
    const Found_case& c = GetParam();
    Gpio_chips chips(c.chips);
    test_support::Launch launch;
    launch.program = "led_blink";
    launch.stdout_to = test_support::Stdout_to::pipe;
    if (c.unopenable != nullptr) {
        launch.environment = chips.environment(test_support::seam_path("libfail_open.so"));
        launch.environment.insert(launch.environment.end(),
                                  {std::string("FAIL_OPEN_PATH=") + c.unopenable,
                                   "FAIL_OPEN_ERRNO=" + std::to_string(EACCES)});
    } else {
        launch.environment = chips.environment();
    }
    Child child(launch);
    EXPECT_EQ(child.read_line(10s), "Raspberry Pi blink");
    EXPECT_EQ(child.read_line(10s), "MAIN after setup");
    // Long enough for a great many writes, each of which fails.
    std::this_thread::sleep_for(300ms);
    child.send(SIGTERM);
    Outcome outcome = child.wait(10s);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    const std::string chip = Gpio_chips::node(c.header_chip);
    EXPECT_EQ(outcome.err, "pinMode: wiringPi pin 8 (GPIO 2 of " + chip +
                               ") cannot be made an output: Device or resource busy\n"
                               "digitalWrite: wiringPi pin 8 is not an output, nothing is "
                               "driven (further failures are not reported)\n");

    std::vector<Chip_request> line_requests;
    for (const Chip_request& r : chips.requests()) {
        if (r.number != GPIO_GET_CHIPINFO_IOCTL) {
            line_requests.push_back(r);
        }
    }
    ASSERT_EQ(line_requests.size(), 1u);
    const Chip_request& r = line_requests[0];
    EXPECT_EQ(r.number, GPIO_V2_GET_LINE_IOCTL);
    EXPECT_EQ(r.chip, c.header_chip);
    EXPECT_EQ(r.line.num_lines, 1u);
    EXPECT_EQ(r.line.offsets[0], 2u);
    EXPECT_EQ(r.line.config.flags, GPIO_V2_LINE_FLAG_OUTPUT);
    EXPECT_EQ(r.line.config.num_attrs, 0u);
    EXPECT_STREQ(r.line.consumer, "led_blink");
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BackendHeaderController,
    testing::Values(
        Found_case{"Pi3", {{"pinctrl-bcm2835"}}, 0},
        Found_case{"Pi4BehindTheExpander", {{"raspberrypi-exp-gpio"}, {"pinctrl-bcm2711"}}, 1},
        Found_case{"Pi5AmongOthers", {{"gpio-brcmstb@107d508500"}, {"pinctrl-rp1"}, {""}}, 1},
        Found_case{"PastAChipThatCannotBeOpened",
                   {{"pinctrl-bcm2835"}, {"pinctrl-bcm2835"}},
                   1,
                   "/dev/gpiochip0"}),
    test_support::case_name);

} // namespace

// The board seeing a program on it write a file of the testbed's sysfs, as a kernel sees
// a store into a device attribute: writing spi0.0 into the spidev driver's unbind, a pull
// into a simulated GPIO line's sim_gpioN/pull. A file watched is made in the testbed
// (with its folders) when it is not there; whenever a program on the board closes it
// after writing, the file's callback gets the text written, on the watch's own thread.
// The text is the file's when the board reads it: of writes that follow one another
// before it does, the last is always seen, those it replaced may not be (as a sysfs
// attribute is a value, not a queue).
//
// Order: a program that writes a file and then at once makes a request of a device
// (another ioctl, a read of another file) must find the write handled, as on a kernel,
// where the store returns only once done. The device calls catch_up() before it answers
// a request: every write closed before the request came is handled by then, on the
// device's thread if the watch's thread has not got to it yet.
//
// A callback runs under the watch's own lock, one at a time: it may take a device's lock,
// so a device never calls catch_up() (nor anything else of the watch) while it holds a
// lock that a callback takes.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// umockdev's own struct tag, declared here so that users of the board need not see glib.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef struct _UMockdevTestbed UMockdevTestbed;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace sim_board {

// The text a program wrote (the file's whole contents once it closed it, such as
// "spi0.0\n" from echo).
using Sysfs_written = std::function<void(const std::string& text)>;

class Sysfs_watch {
  public:
    // Throws std::runtime_error when inotify cannot be had.
    explicit Sysfs_watch(UMockdevTestbed* testbed);
    ~Sysfs_watch(); // no callback runs once it returns
    Sysfs_watch(const Sysfs_watch&) = delete;
    Sysfs_watch& operator=(const Sysfs_watch&) = delete;

    // Watches path (as the program names it, "/sys/bus/spi/drivers/spidev/unbind"), made
    // with contents when absent; written is called for every write from now on. Throws
    // std::runtime_error when the file cannot be made or watched.
    void watch(const std::string& path, Sysfs_written written, const std::string& contents = "");

    // Every write closed before this call is handled when it returns.
    void catch_up();

    // The file's path in the testbed, for this process to read or write (a write from
    // here is seen as a program's).
    std::string file(const std::string& path) const;

  private:
    // Under lock_: the events that inotify holds, handled; false once the watch ends.
    bool drain();
    void run();

    std::string root_;
    int inotify_ = -1;
    int stop_ = -1; // an eventfd that ends the thread
    std::mutex lock_;
    std::map<int, std::pair<std::string, Sysfs_written>> watched_; // by watch descriptor
    std::thread thread_;
};

} // namespace sim_board

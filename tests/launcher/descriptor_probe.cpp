// descriptor_probe SCENARIO: holds the simulated board's nodes in one of the ways a program
// holds a kernel's open files (copies, forks, execs, many at once, closes of every kind),
// or asks what the kernel answers of a device's open file (its status, its link, seeking,
// mapping, its access mode, vectored reads and writes, bad pointers), and exits 0 when
// every answer is the kernel's; 1, with what differed on standard error, otherwise. The
// bytes it sends say which transfer they were (0xD1 for the transfer on a dup's copy,
// ...), for the capture.
#include <linux/gpio.h>
#include <linux/spi/spidev.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* spidev = "/dev/spidev0.0";

bool failed(const char* what)
{
    std::fprintf(stderr, "descriptor_probe: %s (%s)\n", what, std::strerror(errno));
    return false;
}

#define CHECK(condition, what)                                                                     \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            return failed(what);                                                                   \
        }                                                                                          \
    } while (false)

// A one-byte message of tx on fd: true when the driver took it.
bool transfer(int fd, std::uint8_t tx)
{
    std::uint8_t rx = 0;
    spi_ioc_transfer message{};
    message.tx_buf = reinterpret_cast<std::uintptr_t>(&tx);
    message.rx_buf = reinterpret_cast<std::uintptr_t>(&rx);
    message.len = 1;
    message.speed_hz = 1'000'000;
    return ioctl(fd, SPI_IOC_MESSAGE(1), &message) == 1;
}

// ---- Copies, forks, execs ---------------------------------------------------------------

// The original closed, the copy that make_copy made still reaches the board.
template <typename Copy> bool copy_then_close(Copy make_copy, std::uint8_t tx)
{
    const int fd = open(spidev, O_RDWR);
    CHECK(fd >= 0, "open");
    const int copy = make_copy(fd);
    CHECK(copy >= 0 && copy != fd, "the copy");
    CHECK(close(fd) == 0, "close of the original");
    CHECK(transfer(copy, tx), "a transfer on the copy");
    return close(copy) == 0;
}

bool fork_and_transfer()
{
    const int fd = open(spidev, O_RDWR);
    CHECK(fd >= 0, "open");
    const pid_t child = fork();
    CHECK(child >= 0, "fork");
    // Both at once, 200 transfers each: the child's 0xF1, the parent's 0xF2.
    for (int i = 0; i < 200; ++i) {
        if (!transfer(fd, child == 0 ? 0xF1 : 0xF2)) {
            failed(child == 0 ? "a transfer of the child" : "a transfer of the parent");
            if (child == 0) {
                _exit(1);
            }
            return false;
        }
    }
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child, "waitpid");
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child's transfers");
    CHECK(transfer(fd, 0xF3), "a transfer after the child ended");
    return close(fd) == 0;
}

bool many_at_once()
{
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        const int fd = open(spidev, O_RDWR | O_CLOEXEC);
        CHECK(fd >= 0, "one of 64 opens");
        std::uint32_t mode = 1;
        CHECK(ioctl(fd, SPI_IOC_RD_MODE32, &mode) == 0 && mode == 0, "a mode read on it");
        fds.push_back(fd);
    }
    CHECK(transfer(fds.back(), 0xE1), "a transfer on the 64th");
    for (int fd : fds) {
        CHECK(close(fd) == 0, "close");
    }
    return true;
}

// Descriptor 30 kept across exec, 31 closed by it (close-on-exec).
constexpr int kept = 30;
constexpr int closed_on_exec = 31;

bool exec_self(const char* self)
{
    const int fd = open(spidev, O_RDWR);
    CHECK(fd >= 0 && dup2(fd, kept) == kept && close(fd) == 0, "descriptor 30");
    const int other = open(spidev, O_RDWR | O_CLOEXEC);
    CHECK(other >= 0 && dup3(other, closed_on_exec, O_CLOEXEC) == closed_on_exec, "descriptor 31");
    execl("/proc/self/exe", self, "after_exec", static_cast<char*>(nullptr));
    return failed("exec");
}

bool after_exec()
{
    CHECK(transfer(kept, 0xE2), "a transfer on the descriptor kept across exec");
    CHECK(fcntl(closed_on_exec, F_GETFD) < 0 && errno == EBADF,
          "the close-on-exec descriptor closed");
    return true;
}

// ---- A device's open file ----------------------------------------------------------------

bool is_device(const struct stat& status, unsigned major_number, unsigned minor_number)
{
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == major_number &&
           minor(status.st_rdev) == minor_number && status.st_size == 0;
}

bool device_answers(const char* node, unsigned major_number, unsigned minor_number)
{
    const int fd = open(node, O_RDWR);
    CHECK(fd >= 0, "open");
    struct stat status {};
    CHECK(fstat(fd, &status) == 0 && is_device(status, major_number, minor_number),
          "fstat: a character device of the node's numbers");
    CHECK(stat(node, &status) == 0 && S_ISCHR(status.st_mode) &&
              major(status.st_rdev) == major_number && minor(status.st_rdev) == minor_number,
          "stat of the path: the same device");
    struct statx extended {};
    CHECK(statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extended) == 0 &&
              S_ISCHR(extended.stx_mode) && extended.stx_rdev_major == major_number &&
              extended.stx_rdev_minor == minor_number,
          "statx of the descriptor: the same device");
    char link[64] = {};
    const std::string self_link = "/proc/self/fd/" + std::to_string(fd);
    CHECK(readlink(self_link.c_str(), link, sizeof link - 1) ==
                  static_cast<long>(std::strlen(node)) &&
              std::strcmp(link, node) == 0,
          "readlink of /proc/self/fd/N: the node's path");
    errno = 0;
    CHECK(lseek(fd, 0, SEEK_SET) < 0 && errno == ESPIPE, "lseek: ESPIPE");
    errno = 0;
    CHECK(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED && errno == ENODEV,
          "mmap: ENODEV");
    return close(fd) == 0;
}

bool access_modes()
{
    const int reading = open(spidev, O_RDONLY);
    CHECK(reading >= 0, "open for reading");
    CHECK((fcntl(reading, F_GETFL) & O_ACCMODE) == O_RDONLY, "F_GETFL: O_RDONLY");
    const std::uint8_t byte = 0xA6;
    errno = 0;
    CHECK(write(reading, &byte, 1) < 0 && errno == EBADF, "write on a read-only descriptor: EBADF");
    std::uint32_t mode = 1;
    CHECK(ioctl(reading, SPI_IOC_RD_MODE32, &mode) == 0, "an ioctl on it");
    const int writing = open(spidev, O_WRONLY);
    CHECK(writing >= 0, "open for writing");
    CHECK((fcntl(writing, F_GETFL) & O_ACCMODE) == O_WRONLY, "F_GETFL: O_WRONLY");
    std::uint8_t into = 0;
    errno = 0;
    CHECK(read(writing, &into, 1) < 0 && errno == EBADF, "read on a write-only descriptor: EBADF");
    const std::uint8_t sent = 0xA7;
    CHECK(write(writing, &sent, 1) == 1, "write on it");
    return close(reading) == 0 && close(writing) == 0;
}

// readv and writev: a transfer a buffer, as the kernel runs them for spidev.
bool vectored()
{
    const int fd = open(spidev, O_RDWR);
    CHECK(fd >= 0, "open");
    std::uint8_t first[] = {0xC5};
    std::uint8_t second[] = {0xC6, 0xC7};
    iovec out[] = {{first, sizeof first}, {second, sizeof second}};
    CHECK(writev(fd, out, 2) == 3, "writev of two buffers");
    iovec in[] = {{first, sizeof first}, {second, sizeof second}};
    CHECK(readv(fd, in, 2) == 3, "readv into two buffers");
    return close(fd) == 0;
}

// A page that can be neither read nor written (as an unmapped one; kept, so that no later
// mapping takes its place).
void* unmapped()
{
    return mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

bool bad_pointers()
{
    const int fd = open(spidev, O_RDWR);
    CHECK(fd >= 0, "open");
    void* gone = unmapped();
    CHECK(gone != MAP_FAILED, "a page without access");
    auto* read_only = static_cast<std::uint8_t*>(
        mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    CHECK(read_only != MAP_FAILED, "a read-only page");
    const auto faults = [](long result) { return result == -1 && errno == EFAULT; };
    std::uint8_t tx[2] = {0xB1, 0xB2};
    std::uint8_t rx[2] = {};
    spi_ioc_transfer message{};
    message.len = 2;
    message.tx_buf = reinterpret_cast<std::uintptr_t>(gone);
    message.rx_buf = reinterpret_cast<std::uintptr_t>(rx);
    CHECK(faults(ioctl(fd, SPI_IOC_MESSAGE(1), &message)), "an unmapped tx_buf: EFAULT");
    CHECK(faults(ioctl(fd, SPI_IOC_MESSAGE(1), gone)), "an unmapped message: EFAULT");
    message.tx_buf = reinterpret_cast<std::uintptr_t>(tx);
    message.rx_buf = reinterpret_cast<std::uintptr_t>(read_only);
    CHECK(faults(ioctl(fd, SPI_IOC_MESSAGE(1), &message)), "a read-only rx_buf: EFAULT");
    CHECK(faults(ioctl(fd, SPI_IOC_RD_MODE32, gone)), "an unmapped setting to read: EFAULT");
    CHECK(faults(ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, read_only)),
          "a read-only setting to read into: EFAULT");
    CHECK(faults(ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, gone)), "an unmapped setting to write: EFAULT");
    CHECK(faults(read(fd, read_only, 2)), "read() into a read-only buffer: EFAULT");
    CHECK(faults(write(fd, gone, 2)), "write() from an unmapped buffer: EFAULT");
    // The program goes on, and so does the device.
    CHECK(transfer(fd, 0xB0), "a transfer after the faults");
    return close(fd) == 0;
}

// ---- GPIO line requests ------------------------------------------------------------------

int request_line(int chip, unsigned offset)
{
    gpio_v2_line_request request{};
    request.offsets[0] = offset;
    request.num_lines = 1;
    std::strncpy(request.consumer, "descriptor_probe", sizeof request.consumer - 1);
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    return ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) == 0 ? request.fd : -1;
}

bool set_line(int line, int value)
{
    gpio_v2_line_values values{};
    values.bits = static_cast<__u64>(value);
    values.mask = 1;
    return ioctl(line, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
}

bool busy(int chip, unsigned offset)
{
    errno = 0;
    return request_line(chip, offset) < 0 && errno == EBUSY;
}

// Every free line of every chip requested at once, each its own request.
bool every_line()
{
    int granted = 0;
    for (int n = 0;; ++n) {
        const int chip = open(("/dev/gpiochip" + std::to_string(n)).c_str(), O_RDWR | O_CLOEXEC);
        if (chip < 0) {
            break;
        }
        gpiochip_info info{};
        CHECK(ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) == 0, "chip info");
        for (unsigned offset = 0; offset < info.lines; ++offset) {
            gpio_v2_line_info line{};
            line.offset = offset;
            CHECK(ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &line) == 0, "line info");
            if ((line.flags & GPIO_V2_LINE_FLAG_USED) == 0) {
                const int fd = request_line(chip, offset);
                CHECK(fd >= 0 && set_line(fd, 1), "a request of a free line");
                ++granted;
            }
        }
    }
    std::fprintf(stderr, "descriptor_probe: %d line requests held at once\n", granted);
    CHECK(granted >= 56, "at least 56 lines");
    return true;
}

// A line request, closed as close_line closes it: held while a descriptor of it is left,
// free again the moment the last goes.
template <typename Close_line> bool line_closed(Close_line close_line, bool copy_kept)
{
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    CHECK(chip >= 0, "open of the chip");
    const int line = request_line(chip, 17);
    CHECK(line >= 0, "a request of line 17");
    const int copy = copy_kept ? dup(line) : -1;
    CHECK(close_line(line), "the close");
    if (copy_kept) {
        CHECK(set_line(copy, 1), "a value set through the copy");
        CHECK(busy(chip, 17), "line 17 held while the copy is open: EBUSY");
        CHECK(close(copy) == 0, "close of the copy");
    }
    const int again = request_line(chip, 17);
    CHECK(again >= 0, "line 17 requested again once its last descriptor went");
    return close(again) == 0 && close(chip) == 0;
}

// The parent closes its descriptor of a request it shares with a forked child: the child
// still holds the line and sets it.
bool line_forked()
{
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    const int line = request_line(chip, 17);
    CHECK(line >= 0, "a request of line 17");
    int closed[2];
    CHECK(pipe(closed) == 0, "pipe");
    const pid_t child = fork();
    CHECK(child >= 0, "fork");
    if (child == 0) {
        char byte = 0;
        const bool told = read(closed[0], &byte, 1) == 1;
        _exit(told && set_line(line, 1) && busy(chip, 17) ? 0 : 1);
    }
    CHECK(close(line) == 0, "close of the parent's descriptor");
    CHECK(write(closed[1], "x", 1) == 1, "the word to the child");
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the child's line held and set after the parent's close");
    return close(chip) == 0;
}

// The kernel takes a request as 32 bits: a caller that hands it over sign-extended to a long
// (libgpiod 2 does, for the requests with bit 31 set) means the same request.
bool sign_extended_requests()
{
    const auto widened = [](unsigned long number) {
        return static_cast<unsigned long>(static_cast<long>(static_cast<int>(number)));
    };
    const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    CHECK(chip >= 0, "open of the chip");
    gpiochip_info about{};
    CHECK(ioctl(chip, widened(GPIO_GET_CHIPINFO_IOCTL), &about) == 0, "the chip's information");
    gpio_v2_line_info info{};
    info.offset = 17;
    CHECK(ioctl(chip, widened(GPIO_V2_GET_LINEINFO_IOCTL), &info) == 0 &&
              std::strcmp(info.name, "GPIO17") == 0,
          "line 17's information");
    const int fd = open(spidev, O_RDWR | O_CLOEXEC);
    CHECK(fd >= 0, "open of the SPI device");
    std::uint8_t mode = 0xFF;
    CHECK(ioctl(fd, widened(SPI_IOC_RD_MODE), &mode) == 0 && mode == 0, "the SPI mode");
    return close(fd) == 0 && close(chip) == 0;
}

bool run(const std::string& scenario, const char* self)
{
    if (scenario == "dup") {
        return copy_then_close([](int fd) { return dup(fd); }, 0xD1);
    }
    if (scenario == "dup2") {
        return copy_then_close([](int fd) { return dup2(fd, 40); }, 0xD2);
    }
    if (scenario == "dup3") {
        return copy_then_close([](int fd) { return dup3(fd, 41, O_CLOEXEC); }, 0xD3);
    }
    if (scenario == "dupfd") {
        return copy_then_close([](int fd) { return fcntl(fd, F_DUPFD, 50); }, 0xD4);
    }
    if (scenario == "dupfd_cloexec") {
        return copy_then_close(
            [](int fd) {
                const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 50);
                return fcntl(copy, F_GETFD) == FD_CLOEXEC ? copy : -1;
            },
            0xD5);
    }
    if (scenario == "fork") {
        return fork_and_transfer();
    }
    if (scenario == "many") {
        return many_at_once();
    }
    if (scenario == "exec") {
        return exec_self(self);
    }
    if (scenario == "after_exec") {
        return after_exec();
    }
    if (scenario == "spidev_device") {
        return device_answers(spidev, 153, 0);
    }
    if (scenario == "sign_extended_requests") {
        return sign_extended_requests();
    }
    if (scenario == "gpiochip_device") {
        return device_answers("/dev/gpiochip0", 254, 0);
    }
    if (scenario == "access_modes") {
        return access_modes();
    }
    if (scenario == "vectored") {
        return vectored();
    }
    if (scenario == "bad_pointers") {
        return bad_pointers();
    }
    if (scenario == "every_line") {
        return every_line();
    }
    if (scenario == "line_dup") {
        return line_closed([](int line) { return close(line) == 0; }, true);
    }
    if (scenario == "line_dup2") {
        return line_closed([](int line) { return dup2(STDERR_FILENO, line) == line; }, false);
    }
    if (scenario == "line_close_range") {
        return line_closed(
            [](int line) { return close_range(static_cast<unsigned>(line), ~0U, 0) == 0; }, false);
    }
    if (scenario == "line_fork") {
        return line_forked();
    }
    std::fprintf(stderr, "descriptor_probe: no scenario %s\n", scenario.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: descriptor_probe SCENARIO\n");
        return 2;
    }
    return run(argv[1], argv[0]) ? 0 : 1;
}

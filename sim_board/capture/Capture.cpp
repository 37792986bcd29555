#include "Capture.h"

#include "Gpio_record_reader.h"
#include "clock_ns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace sim_board {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t second_ns = 1'000'000'000;

// How often the record of the wiringPi stand-in is read while the program runs.
constexpr auto record_poll = 20ms;

constexpr const char* fifo_refused =
    "a FIFO, which would hold the program up (a capture goes into a file)";

std::runtime_error unwritable(const std::string& path, const std::string& why)
{
    return std::runtime_error("cannot write the capture " + path + ": " + why);
}

// What would make path a file that the capture cannot be: a FIFO, which holds up whoever
// writes to it until a reader comes and then whenever the reader lags (the capture is
// written as the program goes, and must never hold it up), or the file that standard
// output or error is on, which the program writes into too. Nothing for any other file.
std::optional<std::string> refused(int fd)
{
    struct stat capture {};
    if (fstat(fd, &capture) != 0) {
        return std::strerror(errno);
    }
    if (S_ISFIFO(capture.st_mode)) {
        return fifo_refused;
    }
    if (!S_ISREG(capture.st_mode)) {
        return std::nullopt;
    }
    for (const auto& [standard, name] :
         {std::pair{STDOUT_FILENO, "output"}, std::pair{STDERR_FILENO, "error"}}) {
        struct stat stream {};
        if (fstat(standard, &stream) == 0 && stream.st_dev == capture.st_dev &&
            stream.st_ino == capture.st_ino) {
            return std::string("the program's standard ") + name + " too";
        }
    }
    return std::nullopt;
}

// Opens path for a capture, created or emptied, close-on-exec. A symbolic link is not
// followed (its target could be any file of the user's), and nothing waits for a FIFO's
// reader: both are refused, as refused() says why.
int open_capture(const std::string& path)
{
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        if (error == ELOOP && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            throw unwritable(path, "a symbolic link, which a capture does not follow");
        }
        if (error == ENXIO && lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
            throw unwritable(path, fifo_refused);
        }
        throw unwritable(path, std::strerror(error));
    }
    if (std::optional<std::string> why = refused(fd)) {
        close(fd);
        throw unwritable(path, *why);
    }
    struct stat status {};
    fstat(fd, &status);
    if (fcntl(fd, F_SETFL, 0) != 0 || (S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0)) {
        const int error = errno;
        close(fd);
        throw unwritable(path, std::strerror(error));
    }
    return fd;
}

} // namespace

Capture_file::Capture_file(const std::string& path, std::size_t limit, std::string unit,
                           std::FILE* notices)
    : path_(path), limit_(limit), unit_(std::move(unit)), notices_(notices)
{
    const int fd = open_capture(path);
    buffer_ =
        std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::binary);
    file_.rdbuf(buffer_.get());
}

bool Capture_file::take(std::uint64_t bytes)
{
    if (stopped_) {
        return false;
    }
    const std::streamoff written = file_.tellp();
    if (written >= 0 && static_cast<std::uint64_t>(written) + bytes > bytes_limit_) {
        stopped_ = true;
        std::fprintf(notices_,
                     "sim_board_run: capture size limit reached: %s holds the first %zu %s, "
                     "in at most %llu bytes; the program runs on\n",
                     path_.c_str(), taken_, unit_.c_str(),
                     static_cast<unsigned long long>(bytes_limit_));
        file_.flush();
        return false;
    }
    if (taken_ >= limit_) {
        stopped_ = true;
        std::fprintf(notices_,
                     "sim_board_run: capture limit reached: %s holds the first %zu %s "
                     "(--capture-limit changes it); the program runs on\n",
                     path_.c_str(), limit_, unit_.c_str());
        file_.flush();
        return false;
    }
    ++taken_;
    return true;
}

void Capture_file::stop(const std::string& reason)
{
    if (stopped_) {
        return;
    }
    stopped_ = true;
    std::fprintf(notices_, "sim_board_run: %s: %s holds the first %zu %s; the program runs on\n",
                 reason.c_str(), path_.c_str(), taken_, unit_.c_str());
    file_.flush();
}

void Capture_file::notice(const std::string& text)
{
    std::fprintf(notices_, "sim_board_run: %s\n", text.c_str());
}

bool Capture_file::check()
{
    if (failed_) {
        return false;
    }
    if (file_.good()) {
        return true;
    }
    failed_ = true;
    stopped_ = true;
    std::fprintf(notices_, "sim_board_run: cannot write the capture %s: %s\n", path_.c_str(),
                 errno != 0 ? std::strerror(errno) : "write error");
    return false;
}

Capture_start::Capture_start() : steady(std::chrono::steady_clock::now()), realtime_ns(clock_ns())
{
}

std::string Capture_start::comment(const std::string& what) const
{
    std::string fraction = std::to_string(realtime_ns % second_ns);
    fraction.insert(0, 9 - fraction.size(), '0');
    std::string text = "sim_board_run capture of the simulated board: " + what;
    text += "\ntime 0 is CLOCK_REALTIME " + std::to_string(realtime_ns / second_ns) + ".";
    text += fraction + " s";
    return text;
}

namespace {

std::uint64_t since(const Capture_start& start, std::chrono::steady_clock::time_point at)
{
    if (at <= start.steady) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at - start.steady).count());
}

// One more frame or change drawn by draw() at at_ns, or, from the limit on, the dump ended
// there: a capture covers its lines up to the first one it leaves out.
template <typename Dump, typename Draw>
void draw_or_end(Capture_file& file, Dump& dump, bool& finished, std::uint64_t at_ns, Draw draw,
                 std::uint64_t bytes = 0)
{
    if (finished) {
        return;
    }
    if (!file.take(bytes)) {
        finished = true;
        dump.finish(at_ns);
        file.check();
        return;
    }
    draw();
    file.check();
}

// Ends the dump now, once; true when all of the file was written.
template <typename Dump>
bool end_once(Capture_file& file, Dump& dump, bool& finished, const Capture_start& start)
{
    if (!finished) {
        finished = true;
        dump.finish(since(start, std::chrono::steady_clock::now()));
    }
    return file.check();
}

// The same on the realtime clock; a time before the start (the clock was set back) is 0.
std::uint64_t realtime_since(const Capture_start& start, std::uint64_t realtime_ns)
{
    return realtime_ns > start.realtime_ns ? realtime_ns - start.realtime_ns : 0;
}

} // namespace

Spi_capture::Spi_capture(const std::string& path, std::size_t limit, std::FILE* notices)
    : file_(path, limit, "frames", notices),
      vcd_(file_.out(), start_.comment("SPI bus 0, chip select 0 (CE0, active low) on cs and "
                                       "1 (CE1) on cs1; mode 0, 8 bits per word, most "
                                       "significant bit first"))
{
}

Spi_capture::~Spi_capture()
{
    finish();
}

void Spi_capture::transfer(std::chrono::steady_clock::time_point at, std::uint32_t speed_hz,
                           const std::vector<std::uint8_t>& sent,
                           const std::vector<std::uint8_t>& received, const Spi_chip_select& cs,
                           std::uint32_t mode)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (finished_) {
        return;
    }
    if (speed_hz == 0) {
        // The driver would clock it at the device's own maximum, which no transfer shows.
        if (!unclocked_said_) {
            unclocked_said_ = true;
            file_.notice("a transfer without a clock speed of its own (speed_hz 0) is left "
                         "out of the capture");
        }
        return;
    }
    draw_or_end(
        file_, vcd_, finished_, since(start_, at),
        [&] {
            vcd_.frame({.at_ns = since(start_, at),
                        .speed_hz = speed_hz,
                        .mosi = sent,
                        .miso = received,
                        .cs = cs,
                        .mode = mode});
        },
        vcd_bytes_per_byte * (sent.size() + 1));
}

bool Spi_capture::finish()
{
    std::lock_guard<std::mutex> hold(lock_);
    return end_once(file_, vcd_, finished_, start_);
}

Pin_capture::Pin_capture(const std::string& path, const std::string& record_path,
                         const Captured_pin& pin, std::size_t limit, std::FILE* notices)
    : file_(path, limit, "pin writes", notices),
      vcd_(file_.out(), "gpio", {{pin.line, 0}},
           start_.comment(pin.description + ", as the wiringPi stand-in records its writes")),
      record_path_(record_path), pin_(pin.wiringpi), follower_([this] { follow(); })
{
}

Pin_capture::~Pin_capture()
{
    finish();
}

void Pin_capture::follow()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!finished_) {
        read_record();
        wake_.wait_for(hold, record_poll);
    }
}

void Pin_capture::read_record()
{
    if (ended_) {
        return;
    }
    std::uint64_t last_ns = 0;
    for (const Gpio_call& call : read_gpio_record(record_path_, next_call_)) {
        ++next_call_;
        last_ns = realtime_since(start_, call.realtime_ns);
        if (call.function != Gpio_function::digital_write || call.pin != pin_) {
            continue;
        }
        if (!file_.take()) {
            // The capture covers the pin up to the first write it leaves out.
            end(last_ns);
            return;
        }
        vcd_.set(last_ns, 0, call.value);
    }
    // What the program did so far is in the file while it runs, a batch at a time.
    file_.out().flush();
    if (next_call_ >= gpio_record_capacity) {
        // Past its last recorded call the stand-in says nothing more of the pin.
        file_.stop("the wiringPi stand-in records no more than its first " +
                   std::to_string(gpio_record_capacity) + " calls");
        end(last_ns);
        return;
    }
    file_.check();
}

void Pin_capture::end(std::uint64_t at_ns)
{
    ended_ = true;
    vcd_.finish(at_ns);
    file_.check();
}

bool Pin_capture::finish()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!finished_) {
            finished_ = true;
            read_record();
            if (!ended_) {
                end(realtime_since(start_, clock_ns()));
            }
        }
    }
    wake_.notify_all();
    if (follower_.joinable() && follower_.get_id() != std::this_thread::get_id()) {
        follower_.join();
    }
    std::lock_guard<std::mutex> hold(lock_);
    return file_.check();
}

Line_capture::Line_capture(const std::string& path, const Captured_pin& pin, std::size_t limit,
                           std::FILE* notices)
    : file_(path, limit, "pin writes", notices),
      vcd_(file_.out(), "gpio", {{pin.line, pin.initial}},
           start_.comment(pin.description + ", as the simulated GPIO chip drives it"))
{
}

Line_capture::~Line_capture()
{
    finish();
}

void Line_capture::level(std::chrono::steady_clock::time_point at, int level)
{
    std::lock_guard<std::mutex> hold(lock_);
    const std::uint64_t at_ns = since(start_, at);
    draw_or_end(file_, vcd_, finished_, at_ns, [&] { vcd_.set(at_ns, 0, level); });
}

bool Line_capture::finish()
{
    std::lock_guard<std::mutex> hold(lock_);
    return end_once(file_, vcd_, finished_, start_);
}

} // namespace sim_board

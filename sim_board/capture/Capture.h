// Logic-analyser captures of the simulated board (sim_board_run --capture): a VCD file of
// the SPI bus, frame by frame as the board answers each transfer, or of led_blink's pin,
// write by write as the wiringPi stand-in records them. Each capture is written as it
// happens and keeps nothing else, stops at a limit and says so once on its notice stream;
// the program it watches is never held up or stopped by it.
#pragma once

#include "Vcd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sim_board {

// Frames or pin writes kept when no limit is given: about a megabyte of adc_reader's
// frames, and well within what the wiringPi stand-in records of led_blink.
inline constexpr std::size_t default_capture_limit = 1000;

// Bytes a capture file may grow to, whatever its limit counts: a frame is drawn only if
// it fits whole (at most vcd_bytes_per_byte for each of its bytes, on top of what the file
// holds), so that one long transfer cannot fill a disk.
inline constexpr std::uint64_t capture_bytes_limit = std::uint64_t{64} << 20U;
inline constexpr std::uint64_t vcd_bytes_per_byte = 512;

// The file of a capture, its limit and its notices.
class Capture_file {
  public:
    // Creates or empties path, close-on-exec so that no program the launcher starts
    // inherits it; throws std::runtime_error, with the system's reason, when it cannot.
    // Refused the same way, before anything in it changes: a symbolic link (never
    // followed), a FIFO (it would hold the program up), and the file that this process's
    // standard output or error is on (the program writes there too). `unit` names what
    // the limit counts ("frames", "pin writes").
    Capture_file(const std::string& path, std::size_t limit, std::string unit, std::FILE* notices);

    std::ostream& out() { return file_; }

    // Whether one more may be written, of at most `bytes` in the file; false from either
    // limit on, said once when reached.
    bool take(std::uint64_t bytes = 0);

    // Writes one line on the notice stream.
    void notice(const std::string& text);

    // Says once, here, that the capture stopped for another reason.
    void stop(const std::string& reason);

    // Whether everything written so far reached the file; said once when not.
    bool check();

  private:
    std::string path_;
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_; // owns the descriptor
    std::ostream file_{nullptr};
    std::size_t limit_;
    std::string unit_;
    std::FILE* notices_;
    std::size_t taken_ = 0;
    std::uint64_t bytes_limit_ = capture_bytes_limit;
    bool stopped_ = false;
    bool failed_ = false;
};

// Times of a capture: from its start, in nanoseconds, and the start on the realtime clock
// in the file's header, so that a reader can line the capture up with other records.
struct Capture_start {
    std::chrono::steady_clock::time_point steady;
    std::uint64_t realtime_ns = 0; // CLOCK_REALTIME at the same moment

    Capture_start();
    std::string comment(const std::string& what) const;
};

// The SPI bus, one frame per answered transfer.
class Spi_capture {
  public:
    explicit Spi_capture(const std::string& path, std::size_t limit = default_capture_limit,
                         std::FILE* notices = stderr);
    ~Spi_capture();
    Spi_capture(const Spi_capture&) = delete;
    Spi_capture& operator=(const Spi_capture&) = delete;

    // One transfer the board answered at `at`: the bytes clocked out and in, at the
    // transfer's speed. Safe from any thread; nothing happens past the limit. A transfer
    // without a speed (0) is left out, said once.
    // cs: how it meets chip select within its message (a transfer alone by default);
    // mode: the device's mode bits (mode 0 by default).
    void transfer(std::chrono::steady_clock::time_point at, std::uint32_t speed_hz,
                  const std::vector<std::uint8_t>& sent, const std::vector<std::uint8_t>& received,
                  const Spi_chip_select& cs = {}, std::uint32_t mode = 0);

    // Ends the file, up to now; true when all of it was written. Once: later transfers
    // are left out.
    bool finish();

    const Capture_start& start() const { return start_; }

  private:
    std::mutex lock_;
    Capture_start start_;
    Capture_file file_;
    Spi_vcd vcd_;
    bool finished_ = false;
    bool unclocked_said_ = false;
};

// A pin as a capture names it.
struct Captured_pin {
    int wiringpi = 0;        // the number the program passes to digitalWrite
    std::string line;        // the line's name in the capture
    std::string description; // for the capture's header
    int initial = 0;         // its level at the start (a simulated chip's line: its pull)
};

// One pin of the wiringPi stand-in, followed in its record file on a thread of its own:
// its level from 0 at the start, then at each write the program made to it, at the time
// the stand-in took for that call.
class Pin_capture {
  public:
    Pin_capture(const std::string& path, const std::string& record_path, const Captured_pin& pin,
                std::size_t limit = default_capture_limit, std::FILE* notices = stderr);
    ~Pin_capture();
    Pin_capture(const Pin_capture&) = delete;
    Pin_capture& operator=(const Pin_capture&) = delete;

    // Reads the record a last time and ends the file, up to now; true when all of it was
    // written. Call it once the program has ended, so that none of its writes is missed.
    bool finish();

    const Capture_start& start() const { return start_; }

  private:
    void follow();
    void read_record();            // under lock_
    void end(std::uint64_t at_ns); // under lock_: the file's last time stamp

    std::mutex lock_;
    std::condition_variable wake_;
    Capture_start start_;
    Capture_file file_;
    Vcd_writer vcd_;
    std::string record_path_;
    int pin_;
    std::size_t next_call_ = 0; // the first call of the record not read yet
    bool ended_ = false;        // the file has its last time stamp
    bool finished_ = false;     // and the follower is told to stop
    std::thread follower_;
};

// One line of a simulated GPIO chip, level by level as the chip shows its changes: its
// level from 0 at the start, then each change at the time the request that made it came.
class Line_capture {
  public:
    Line_capture(const std::string& path, const Captured_pin& pin,
                 std::size_t limit = default_capture_limit, std::FILE* notices = stderr);
    ~Line_capture();
    Line_capture(const Line_capture&) = delete;
    Line_capture& operator=(const Line_capture&) = delete;

    // The line went to level at `at`. Safe from any thread; nothing happens past the limit.
    void level(std::chrono::steady_clock::time_point at, int level);

    // Ends the file, up to now; true when all of it was written. Once.
    bool finish();

  private:
    std::mutex lock_;
    Capture_start start_;
    Capture_file file_;
    Vcd_writer vcd_;
    bool finished_ = false;
};

} // namespace sim_board

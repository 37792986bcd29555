// The chips' events, as drivers/gpio/gpiolib-cdev.c makes them: a line request's edges
// (uAPI v2's gpio_v2_line_event, v1's gpioevent_data) and a chip descriptor's line
// information changes (requested, released, reconfigured), each written as the kernel's
// record into the pipe that the descriptor reads (Gpio_line_claim.h); and the inputs
// driven from outside as gpio-sim drives them, through sim_gpioN/pull in the chip's sysfs
// folder, with sim_gpioN/value telling the line's level; and the software debouncer of
// debounced lines, as gpiolib-cdev's (debounce_setup, debounce_irq_handler,
// debounce_work_func, edge_detector_update and _stop), on one thread of the chips.
#include "Gpio_chips.h"

#include "Gpio_line_claim.h"
#include "Gpio_uapi.h"

#include <fcntl.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <numeric>
#include <string>

namespace sim_board {
namespace {

// The events a descriptor keeps before its pipe comes, and the most its pipe is given:
// the kernel's buffer (16 events a line) drops what comes past it as well.
constexpr std::size_t pending_most = 256;

std::uint64_t now_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec);
}

template <typename Record> std::string bytes_of(const Record& record)
{
    return {reinterpret_cast<const char*>(&record), sizeof record};
}

// One record to a descriptor's pipe, or kept until the pipe comes. A full pipe (a reader
// that does not read) drops it, as the kernel's full buffer does.
void send(int pipe, std::vector<std::string>& pending, const std::string& record)
{
    if (pipe < 0) {
        if (pending.size() < pending_most) {
            pending.push_back(record);
        }
        return;
    }
    const ssize_t written = write(pipe, record.data(), record.size());
    (void)written;
}

// The pipe whose write end is descriptor fd of process pid, for the board to write (and
// read, so that it never lacks a reader); -1 when it cannot be had.
int open_pipe(const Gpio_event_pipe& pipe)
{
    const std::string path = "/proc/" + std::to_string(pipe.pid) + "/fd/" + std::to_string(pipe.fd);
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void hand_over(int pipe, std::vector<std::string>& pending)
{
    for (const std::string& record : pending) {
        send(pipe, pending, record);
    }
    pending.clear();
}

// The sysfs folder of a line's gpio-sim files, as a program names it.
std::string sim_folder(const std::string& node, unsigned offset)
{
    return "/sys/bus/gpio/devices/" + node.substr(std::strlen("/dev/")) + "/sim_gpio" +
           std::to_string(offset);
}

const char* pull_text(Gpio_pull pull)
{
    return pull == Gpio_pull::up ? "pull-up\n" : "pull-down\n";
}

} // namespace

Gpio_chips::Reply Gpio_chips::event_pipe(UMockdevIoctlClient* client, const void* data)
{
    Gpio_event_pipe pipe{};
    std::memcpy(&pipe, data, sizeof pipe);
    for (auto& [id, held] : held_) {
        if (held.line == client) {
            if (held.events >= 0) {
                return {-1, EBUSY};
            }
            held.events = open_pipe(pipe);
            if (held.events < 0) {
                return {-1, errno};
            }
            hand_over(held.events, held.pending);
            return {};
        }
    }
    const auto watcher = watchers_.find(client);
    if (watcher == watchers_.end() || watcher->second.events >= 0) {
        return {-1, EINVAL};
    }
    watcher->second.events = open_pipe(pipe);
    if (watcher->second.events < 0) {
        return {-1, errno};
    }
    hand_over(watcher->second.events, watcher->second.pending);
    return {};
}

Gpio_chips::Reply Gpio_chips::watch(UMockdevIoctlClient* client, std::size_t chip,
                                    unsigned long number, void* data)
{
    const std::size_t lines = chips_.at(chip).lines.size();
    __u32 offset = 0;
    if (number == GPIO_V2_GET_LINEINFO_WATCH_IOCTL) {
        gpio_v2_line_info asked{};
        std::memcpy(&asked, data, sizeof asked);
        const bool padded = std::all_of(std::begin(asked.padding), std::end(asked.padding),
                                        [](__u32 word) { return word == 0; });
        if (!padded) {
            return {-1, EINVAL};
        }
        offset = asked.offset;
    } else if (number == GPIO_GET_LINEINFO_WATCH_IOCTL) {
        offset = static_cast<const gpioline_info*>(data)->line_offset;
    } else {
        std::memcpy(&offset, data, sizeof offset);
    }
    if (offset >= lines) {
        return {-1, EINVAL};
    }
    auto found = watchers_.find(client);
    if (number == GPIO_GET_LINEINFO_UNWATCH_IOCTL) {
        if (found == watchers_.end() || !found->second.watched[offset]) {
            return {-1, EBUSY};
        }
        found->second.watched[offset] = false;
        return {};
    }
    if (found == watchers_.end()) {
        // Kept while it watches: umockdev lets a client go once its program closed it.
        g_object_ref(client);
        found =
            watchers_.emplace(client, Watcher{.chip = chip, .watched = std::vector<bool>(lines)})
                .first;
    }
    Watcher& watcher = found->second;
    // One descriptor watches in one uAPI only.
    const int abi = number == GPIO_V2_GET_LINEINFO_WATCH_IOCTL ? 2 : 1;
    if (watcher.abi != 0 && watcher.abi != abi) {
        return {-1, EPERM};
    }
    if (watcher.watched[offset]) {
        return {-1, EBUSY};
    }
    watcher.abi = abi;
    watcher.watched[offset] = true;
    return abi == 2 ? v2_line_info(chip, data) : v1_line_info(chip, data);
}

void Gpio_chips::notify(std::size_t chip, unsigned offset, std::uint32_t change)
{
    for (auto& [client, watcher] : watchers_) {
        if (watcher.chip != chip || !watcher.watched[offset]) {
            continue;
        }
        const std::uint64_t at = now_ns(CLOCK_MONOTONIC);
        if (watcher.abi == 2) {
            gpio_v2_line_info_changed changed{};
            changed.info = line_info(chip, offset);
            changed.timestamp_ns = at;
            changed.event_type = change;
            send(watcher.events, watcher.pending, bytes_of(changed));
        } else {
            gpioline_info_changed changed{};
            changed.info = gpio_uapi::v1_info(line_info(chip, offset));
            changed.timestamp = at;
            changed.event_type = change;
            send(watcher.events, watcher.pending, bytes_of(changed));
        }
    }
}

void Gpio_chips::edge(std::size_t chip, unsigned offset, int level)
{
    const Line& line = chips_.at(chip).lines.at(offset);
    const std::uint64_t wanted =
        level != 0 ? GPIO_V2_LINE_FLAG_EDGE_RISING : GPIO_V2_LINE_FLAG_EDGE_FALLING;
    if (line.output || (line.flags & wanted) == 0) {
        return;
    }
    for (auto& [id, held] : held_) {
        const auto at = std::find(held.offsets.begin(), held.offsets.end(), offset);
        if (held.chip != chip || at == held.offsets.end()) {
            continue;
        }
        // The kernel's events tell the line's value, active-low turned round.
        const bool rising = (level != 0) != ((line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0);
        const clockid_t clock = (line.flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) != 0
                                    ? CLOCK_REALTIME
                                    : CLOCK_MONOTONIC;
        if (held.event) {
            gpioevent_data event{};
            event.timestamp = now_ns(clock);
            event.id = rising ? GPIOEVENT_EVENT_RISING_EDGE : GPIOEVENT_EVENT_FALLING_EDGE;
            send(held.events, held.pending, bytes_of(event));
        } else {
            const auto i = static_cast<std::size_t>(at - held.offsets.begin());
            held.line_seqno.resize(held.offsets.size());
            gpio_v2_line_event event{};
            event.timestamp_ns = now_ns(clock);
            event.id = rising ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
            event.offset = offset;
            event.seqno = ++held.seqno;
            event.line_seqno = ++held.line_seqno[i];
            send(held.events, held.pending, bytes_of(event));
        }
    }
}

void Gpio_chips::debounce(std::size_t chip, unsigned offset, std::uint32_t period_us)
{
    Line& line = chips_.at(chip).lines.at(offset);
    if (period_us == 0) {
        // edge_detector_stop: the period running is cancelled.
        line.settles.reset();
    } else if (line.debounce_us == 0) {
        // debounce_setup: the level now is the debounced one.
        line.debounced = line.level;
    }
    // Debounced before and still (edge_detector_update): the period running keeps its end,
    // the new one counts from the next change.
    line.debounce_us = period_us;
}

void Gpio_chips::bounce(std::size_t chip, unsigned offset)
{
    // debounce_irq_handler: every change starts the period again (mod_delayed_work).
    Line& line = chips_.at(chip).lines.at(offset);
    line.settles = std::chrono::steady_clock::now() + std::chrono::microseconds(line.debounce_us);
    debouncer_wake_.notify_one();
}

std::optional<std::chrono::steady_clock::time_point> Gpio_chips::next_settling() const
{
    using Settling = std::optional<std::chrono::steady_clock::time_point>;
    Settling next;
    for (const Chip& chip : chips_) {
        next = std::accumulate(chip.lines.begin(), chip.lines.end(), next,
                               [](const Settling& earliest, const Line& line) {
                                   return line.settles && (!earliest || *line.settles < *earliest)
                                              ? line.settles
                                              : earliest;
                               });
    }
    return next;
}

void Gpio_chips::settle(std::chrono::steady_clock::time_point now)
{
    // debounce_work_func for every period ended, in the order they end: the level then is
    // the debounced one, an edge where it differs from the one before.
    for (auto next = next_settling(); next && *next <= now; next = next_settling()) {
        for (std::size_t chip = 0; chip < chips_.size(); ++chip) {
            for (unsigned offset = 0; offset < chips_[chip].lines.size(); ++offset) {
                Line& line = chips_[chip].lines[offset];
                if (line.settles != next) {
                    continue;
                }
                line.settles.reset();
                if (line.debounced != line.level) {
                    line.debounced = line.level;
                    edge(chip, offset, line.level);
                }
            }
        }
    }
}

void Gpio_chips::run_debouncer()
{
    std::unique_lock<std::mutex> hold(log_.lock());
    while (!debouncer_stops_) {
        const auto next = next_settling();
        if (!next) {
            debouncer_wake_.wait(hold);
        } else if (*next > std::chrono::steady_clock::now()) {
            debouncer_wake_.wait_until(hold, *next);
        } else {
            // Every pull written before the period ended counts (without the lock, which
            // the watch's callbacks take).
            hold.unlock();
            sysfs_->catch_up();
            hold.lock();
            settle(std::chrono::steady_clock::now());
        }
    }
}

void Gpio_chips::stop_debouncer()
{
    {
        std::lock_guard<std::mutex> hold(log_.lock());
        debouncer_stops_ = true;
        debouncer_wake_.notify_one();
    }
    debouncer_.join();
}

void Gpio_chips::add_sim_files()
{
    // What the files start with, taken under the lock, as umockdev's worker thread may
    // answer already; the watches made without it, since their callbacks take it.
    struct Sim_files {
        std::size_t chip;
        unsigned offset;
        std::string folder;
        Gpio_pull pull;
        int level;
    };
    std::vector<Sim_files> files;
    {
        std::lock_guard<std::mutex> hold(log_.lock());
        for (std::size_t chip = 0; chip < chips_.size(); ++chip) {
            for (unsigned offset = 0; offset < chips_[chip].lines.size(); ++offset) {
                const Line& line = chips_[chip].lines[offset];
                files.push_back(
                    {chip, offset, sim_folder(chips_[chip].node, offset), line.pull, line.level});
            }
        }
    }
    for (const Sim_files& file : files) {
        sysfs_->watch(
            file.folder + "/pull",
            [this, chip = file.chip, offset = file.offset](const std::string& text) {
                pull_written(chip, offset, text);
            },
            pull_text(file.pull));
        int value = open(sysfs_->file(file.folder + "/value").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (value >= 0 && write(value, file.level != 0 ? "1\n" : "0\n", 2) != 2) {
            close(value);
            value = -1;
        }
        std::lock_guard<std::mutex> hold(log_.lock());
        chips_[file.chip].lines[file.offset].value_file = value;
    }
}

void Gpio_chips::pull_written(std::size_t chip, unsigned offset, const std::string& text)
{
    // gpio-sim's words, a line end after them or not; anything else changes nothing.
    const std::string word = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    if (word != "pull-up" && word != "pull-down") {
        return;
    }
    pull(chip, offset, word == "pull-up" ? Gpio_pull::up : Gpio_pull::down);
}

void Gpio_chips::pull(std::size_t chip, unsigned line, Gpio_pull pull)
{
    std::lock_guard<std::mutex> hold(log_.lock());
    set_pull(chip, line, pull);
    show_changes(std::chrono::steady_clock::now());
}

void Gpio_chips::show_changes(std::chrono::steady_clock::time_point at)
{
    for (const Change& change : changes_) {
        log_.show(change.chip, change.line, change.level, at);
    }
    changes_.clear();
}

} // namespace sim_board

// The log that every device of the simulated board keeps of the requests it answers:
// every request in order (unless told not to, for runs of any length), a count of each
// kind, the failures a test asked for (the nth request of a kind, or the nth and every
// one after it, failing with a chosen errno), the observers that see what the device
// shows them, and a wait for a count of requests. A device (Spi_board, Gpio_chips) keeps
// only its decoding and answers; it answers under the log's lock, so that what it
// records, counts and shows is one step.
//
// Request has a `kind` of type Kind, an enum whose last value is `other`; Observer is
// what the device's observers are (a std::function), called with what show() is given.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace sim_board {

template <typename Request, typename Kind, typename Observer> class Request_log {
  public:
    // keep: every request is kept for requests(); otherwise only counted.
    explicit Request_log(bool keep) : keep_(keep) {}

    // The lock under which the device answers, and which every call below but those
    // marked "under the lock" takes itself.
    std::mutex& lock() const { return lock_; }

    // The nth request (from 1) of this kind fails with this errno; with onwards, every
    // one after it too. Where several fall on one request, the one asked for last.
    void fail(Kind kind, std::size_t nth, int error_number, bool onwards = false)
    {
        std::lock_guard<std::mutex> hold(lock_);
        failures_.push_back({kind, nth, onwards, error_number});
    }

    void observe(Observer observer)
    {
        std::lock_guard<std::mutex> hold(lock_);
        observers_.push_back(std::move(observer));
    }

    // The requests so far, in order; those of one kind. Always empty unless kept.
    std::vector<Request> requests() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    std::vector<Request> requests(Kind kind) const
    {
        std::vector<Request> all = requests();
        std::erase_if(all, [kind](const Request& r) { return r.kind != kind; });
        return all;
    }

    // Waits until at least count requests of this kind came; false past the timeout.
    bool wait_for(Kind kind, std::size_t count, std::chrono::milliseconds timeout) const
    {
        std::unique_lock<std::mutex> hold(lock_);
        return counted_.wait_for(hold, timeout, [&] { return seen(kind) >= count; });
    }

    // Under the lock: one more request of this kind counted; the errno that a failure
    // asked for gives it, 0 for none.
    int count(Kind kind)
    {
        const std::size_t nth = ++seen_.at(static_cast<std::size_t>(kind));
        counted_.notify_all();
        const auto failure = std::find_if(failures_.rbegin(), failures_.rend(), [&](const auto& f) {
            return f.kind == kind && (f.nth == nth || (f.onwards && nth > f.nth));
        });
        return failure != failures_.rend() ? failure->error_number : 0;
    }

    // Under the lock: the request kept (when the log keeps requests).
    void keep(const Request& request)
    {
        if (keep_) {
            requests_.push_back(request);
        }
    }

    // Under the lock: every observer called with these arguments.
    template <typename... Args> void show(const Args&... args) const
    {
        for (const Observer& observer : observers_) {
            observer(args...);
        }
    }

  private:
    std::size_t seen(Kind kind) const { return seen_.at(static_cast<std::size_t>(kind)); }

    struct Failure {
        Kind kind;
        std::size_t nth;
        bool onwards;
        int error_number;
    };
    const bool keep_;
    mutable std::mutex lock_; // devices answer on umockdev's worker thread
    mutable std::condition_variable counted_;
    std::vector<Request> requests_;
    std::array<std::size_t, static_cast<std::size_t>(Kind::other) + 1> seen_{};
    std::vector<Failure> failures_;
    std::vector<Observer> observers_;
};

} // namespace sim_board

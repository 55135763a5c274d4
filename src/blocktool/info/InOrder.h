// Work on many items by several threads, its results taken in the items' order: what lets
// `info` read many recordings at once and still print them as they were given.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace in_order {

// The one-thread case: each item worked on and taken in turn.
template <typename Work, typename Take>
void runAlone(std::size_t count, Work& work, Take& take) {
    for (std::size_t i = 0; i < count; ++i) {
        auto result = work(i);
        if (!take(i, result)) {
            return;
        }
    }
}

// Up to `helpers` threads running `worker`, as many as the system gives.
template <typename Worker>
std::vector<std::thread> startHelpers(std::size_t helpers, const Worker& worker) {
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those there are (the calling one at least) do it
        }
    }
    return threads;
}

}  // namespace in_order

// Calls work(i) for i in [0, count) on `jobs` threads, the calling one among them, and
// take(i, result) on the calling thread for i = 0, 1, ... in order. No item is started
// `window` or more items past the first not yet taken, so the results held stay bounded however
// slow one item is. When take returns false no further item is started and none is taken. With
// one job (or one item) the calling thread does it all.
template <typename Work, typename Take>
void runInOrder(std::size_t count, unsigned jobs, std::size_t window, Work&& work, Take&& take) {
    using Result = decltype(work(std::size_t{0}));
    if (jobs <= 1 || count <= 1) {
        in_order::runAlone(count, work, take);
        return;
    }
    window = std::max<std::size_t>(window, jobs);
    // Item i's result goes to slot i % window: free by then, as item i - window was taken. One
    // lock guards the slots and counters; it is held only to claim an item or to hand over a
    // result, never while an item is worked on.
    std::vector<std::optional<Result>> slots(window);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;   // the next item to start
    std::size_t taken = 0;  // items taken
    bool stop = false;

    // Claims the next item that the window allows, or nothing when there is none to claim now.
    const auto claim = [&](std::unique_lock<std::mutex>&) -> std::optional<std::size_t> {
        if (stop || next >= count || next >= taken + window) {
            return std::nullopt;
        }
        return next++;
    };
    const auto doItem = [&](std::unique_lock<std::mutex>& held, std::size_t i) {
        held.unlock();
        Result result = work(i);
        held.lock();
        slots[i % window].emplace(std::move(result));
        changed.notify_all();
    };
    const auto worker = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (stop || next >= count) {
                return;
            }
            if (const std::optional<std::size_t> i = claim(held)) {
                doItem(held, *i);
            } else {
                changed.wait(held);
            }
        }
    };
    std::vector<std::thread> threads =
        in_order::startHelpers(std::min<std::size_t>(jobs, count) - 1, worker);

    // The calling thread takes what is in, in order; when the next is not in yet it starts an
    // item itself rather than wait, never one past the window (only it could make room).
    {
        std::unique_lock<std::mutex> held(lock);
        for (std::size_t i = 0; i < count; ++i) {
            while (!slots[i % window]) {
                if (const std::optional<std::size_t> mine = claim(held)) {
                    doItem(held, *mine);
                } else {
                    changed.wait(held);
                }
            }
            Result result = std::move(*slots[i % window]);
            slots[i % window].reset();
            taken = i + 1;
            changed.notify_all();
            held.unlock();
            const bool more = take(i, result);
            held.lock();
            if (!more) {
                stop = true;
                changed.notify_all();
                break;
            }
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

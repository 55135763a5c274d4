// Work on many items by several threads, its results taken in the items' order: what lets
// `info` read many recordings at once and still print them as they were given.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Calls work(i) for i in [0, count) on `jobs` threads, the calling one among them, and
// take(i, result) on the calling thread for i = 0, 1, ... in order. No item is started
// `window` or more items past the first not yet taken, so the results held stay bounded however
// slow one item is. When take returns false no further item is started and none is taken. With
// one job (or one item) the calling thread does it all.
template <typename Work, typename Take>
void runInOrder(std::size_t count, unsigned jobs, std::size_t window, Work&& work, Take&& take) {
    using Result = decltype(work(std::size_t{0}));
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            Result result = work(i);
            if (!take(i, result)) {
                return;
            }
        }
        return;
    }
    window = std::max<std::size_t>(window, jobs);
    // Item i's result goes to slot i % window: free by then, as item i - window was taken. Each
    // slot has a flag that its result is in; threads exchange nothing else, so none waits for
    // a lock while another stores or takes.
    std::vector<std::optional<Result>> slots(window);
    const std::unique_ptr<std::atomic<bool>[]> full(new std::atomic<bool>[window]);
    for (std::size_t s = 0; s < window; ++s) {
        full[s] = false;
    }
    std::atomic<std::size_t> next{0};   // the next item to start
    std::atomic<std::size_t> taken{0};  // items taken; advanced by the calling thread only
    std::atomic<bool> stop{false};

    const auto store = [&](std::size_t i, Result&& result) {
        slots[i % window].emplace(std::move(result));
        full[i % window].store(true, std::memory_order_release);
        full[i % window].notify_one();
    };
    const auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            for (std::size_t t = taken.load(); i >= t + window && !stop; t = taken.load()) {
                taken.wait(t);
            }
            if (stop) {
                return;
            }
            store(i, work(i));
        }
    };
    std::vector<std::thread> threads;
    const std::size_t helpers = std::min<std::size_t>(jobs, count) - 1;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those there are (the calling one at least) do it
        }
    }

    // The calling thread takes what is in, in order; when the next is not in yet it starts an
    // item itself rather than wait, never one past the window (only it could make room).
    for (std::size_t i = 0; i < count; ++i) {
        std::atomic<bool>& in = full[i % window];
        while (!in.load(std::memory_order_acquire)) {
            std::size_t mine = next.load();
            while (mine < count && mine < i + window &&
                   !next.compare_exchange_weak(mine, mine + 1)) {
            }
            if (mine < count && mine < i + window) {
                store(mine, work(mine));
            } else {
                in.wait(false, std::memory_order_acquire);
            }
        }
        Result result = std::move(*slots[i % window]);
        slots[i % window].reset();
        in.store(false, std::memory_order_relaxed);
        taken.store(i + 1);
        taken.notify_all();
        if (!take(i, result)) {
            stop = true;
            taken.store(count + window);  // wakes every worker waiting for room
            taken.notify_all();
            break;
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

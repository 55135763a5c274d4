// Work split over a few threads, for the scans bound by memory, which one core does not fill.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Runs piece(i) for each i < n, on threads beside this one where n > 1 (on this one where no
// thread can be made), then rethrows what the first that failed threw.
template <typename Piece>
void onThreads(unsigned n, Piece&& piece) {
    std::vector<std::exception_ptr> failed(n);
    const auto run = [&](unsigned i) {
        try {
            piece(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    unsigned here = 1;
    for (unsigned i = 1; i < n; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            here = i;
            break;
        }
        here = i + 1;
    }
    run(0);
    for (unsigned i = here; i < n; ++i) {
        run(i);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::exception_ptr& e : failed) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

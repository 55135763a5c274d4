#include "InOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every item is worked once and taken once, in order, whatever the threads and the pace.
TEST(InOrder, TakesEveryResultInOrder) {
    for (unsigned jobs : {1U, 2U, 3U, 8U}) {
        for (std::size_t count :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{97}, std::size_t{1000}}) {
            for (std::size_t window : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
                std::vector<std::atomic<int>> worked(count);
                std::vector<std::size_t> order;
                runInOrder(
                    count, jobs, window,
                    [&](std::size_t i) {
                        ++worked[i];
                        // Uneven work, so that later items often end first.
                        if (i % 7 == 0) {
                            std::this_thread::sleep_for(std::chrono::microseconds(50));
                        }
                        return std::to_string(i);
                    },
                    [&](std::size_t i, std::string& result) {
                        EXPECT_EQ(result, std::to_string(i));
                        order.push_back(i);
                        return true;
                    });
                ASSERT_EQ(order.size(), count) << jobs << " " << window;
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(order[i], i);
                    EXPECT_EQ(worked[i], 1);
                }
            }
        }
    }
}

// With more than one job, items are worked at the same time: the first two wait for each other.
TEST(InOrder, WorksOnSeveralThreads) {
    std::mutex mutex;
    std::condition_variable both;
    int in = 0;
    bool met = false;
    std::set<std::thread::id> threads;
    runInOrder(
        16, 4, 16,
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            if (i < 2) {
                ++in;
                both.notify_all();
                // Generous, so a loaded machine does not fail it; one thread alone would wait
                // it out and fail.
                met = both.wait_for(lock, std::chrono::seconds(20), [&] { return in == 2; }) || met;
            }
            return i;
        },
        [](std::size_t, std::size_t&) { return true; });
    EXPECT_TRUE(met);
    EXPECT_GE(threads.size(), 2U);
}

// No item starts `window` or more past the first not yet handed to take: while the first take
// is under way, the items started are 1 to `window` at most, however long it lasts.
TEST(InOrder, StaysWithinTheWindow) {
    for (std::size_t window : {std::size_t{4}, std::size_t{9}}) {
        std::atomic<std::size_t> highest{0};
        std::size_t duringFirst = 0;
        runInOrder(
            200, 4, window,
            [&](std::size_t i) {
                std::size_t seen = highest.load();
                while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                }
                return i;
            },
            [&](std::size_t i, std::size_t& result) {
                EXPECT_EQ(result, i);
                if (i == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    duringFirst = highest.load();
                }
                return true;
            });
        EXPECT_LE(duringFirst, window);
        EXPECT_EQ(highest.load(), 199U);
    }
}

// When take says stop, nothing more is taken and no item starts past the window.
TEST(InOrder, StopsWhenTakeSaysSo) {
    for (unsigned jobs : {1U, 4U}) {
        std::atomic<std::size_t> highest{0};
        std::vector<std::size_t> order;
        runInOrder(
            10'000, jobs, 8,
            [&](std::size_t i) {
                std::size_t seen = highest.load();
                while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                }
                return i;
            },
            [&](std::size_t i, std::size_t&) {
                order.push_back(i);
                return i < 5;
            });
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_LT(highest.load(), 6 + 8 + jobs);
    }
}

}  // namespace

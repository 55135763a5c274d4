#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "MappedFileGuard.h"

namespace io {

namespace {

struct Region {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
};

// A fixed table the handler can read without locks; registration takes a mutex.
constexpr std::size_t MAX_REGIONS = 4096;
std::array<Region, MAX_REGIONS> regions;
std::mutex registration;
struct sigaction previous {};
std::atomic<std::uintptr_t> pageSize{4096};

// The read that faults ends where it began.
thread_local sigjmp_buf* cutShort = nullptr;

void onBus(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const Region& region : regions) {
        const std::uintptr_t begin = region.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = region.end.load(std::memory_order_acquire);
        if (begin != 0 && address >= begin && address < end) {
            // Every page from here to the mapping's end lies past the file's new end too.
            const std::uintptr_t page = address & ~(pageSize.load() - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                return;  // the read runs again and finds zeros
            }
        }
    }
    if (cutShort != nullptr) {
        siglongjmp(*cutShort, 1);
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The fault repeats on return and takes the default action.
    ::signal(SIGBUS, SIG_DFL);
}

// Puts onBus in front of whatever handler is there now: one installed after ours (Python's
// faulthandler, say) is chained to rather than left to kill the process first. Under the
// registration mutex.
void ensureHandler() {
    struct sigaction current {};
    ::sigaction(SIGBUS, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onBus) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = onBus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
}

}  // namespace

bool readMapped(void (*read)(void* context), void* context) {
    static std::once_flag once;
    std::call_once(once, [] { installMappingGuard(); });
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        cutShort = nullptr;
        return false;
    }
    cutShort = &jump;
    read(context);
    cutShort = nullptr;
    return true;
}

void installMappingGuard() {
    const std::lock_guard<std::mutex> lock(registration);
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    ensureHandler();
}

bool guardMapping(const void* begin, std::size_t length) {
    const std::lock_guard<std::mutex> lock(registration);
    ensureHandler();
    for (Region& region : regions) {
        if (region.begin.load(std::memory_order_relaxed) == 0) {
            const auto b = reinterpret_cast<std::uintptr_t>(begin);
            region.end.store(b + length, std::memory_order_release);
            region.begin.store(b, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void releaseMapping(const void* begin, std::size_t length) {
    const std::lock_guard<std::mutex> lock(registration);
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    for (Region& region : regions) {
        if (region.begin.load(std::memory_order_relaxed) == b &&
            region.end.load(std::memory_order_relaxed) == b + length) {
            region.begin.store(0, std::memory_order_release);
            region.end.store(0, std::memory_order_release);
            return;
        }
    }
}

}  // namespace io

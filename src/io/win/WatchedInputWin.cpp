#include <atomic>
#include <mutex>
#include <thread>

#include "WatchedInput.h"
#include "WindowsApi.h"

namespace io {

namespace {

constexpr std::size_t INPUT_CHUNK = 4096;

enum class Phase { Open, Ended, Failed };

}  // namespace

// Shared with the reading thread, which may outlive the reader.
struct WatchedInput::State {
    HANDLE ready = nullptr;  // set while the thread has something, or has ended
    std::mutex mutex;
    std::string pending;
    std::atomic<Phase> phase{Phase::Open};
    bool taken = false;  // the reader's alone

    ~State() {
        if (ready != nullptr) {
            CloseHandle(ready);
        }
    }
    void end(Phase how) {
        const std::lock_guard<std::mutex> lock(mutex);
        phase = how;
        SetEvent(ready);
    }
};

WatchedInput::WatchedInput(int fd) : state_(std::make_shared<State>()) {
    state_->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (state_->ready == nullptr) {
        state_->phase = Phase::Failed;
        return;
    }
    const HANDLE in =
        fd == 0 ? GetStdHandle(STD_INPUT_HANDLE) : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    std::thread([state = state_, in] {
        char chunk[INPUT_CHUNK];
        for (;;) {
            DWORD got = 0;
            // A console read returns at Enter, a pipe read with whatever is there.
            if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
                const DWORD error = GetLastError();
                state->end(error == ERROR_BROKEN_PIPE ? Phase::Ended : Phase::Failed);
                return;
            }
            if (got == 0) {
                state->end(Phase::Ended);
                return;
            }
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->pending.append(chunk, got);
            SetEvent(state->ready);
        }
    }).detach();
}

WatchedInput::~WatchedInput() = default;

// Watched until what the thread read before its end was taken too.
Waitable WatchedInput::waitable(bool room) const {
    return room && !state_->taken ? state_->ready : NOT_WAITABLE;
}

bool WatchedInput::failed() const {
    return state_->phase == Phase::Failed;
}

// Takes what the thread read, after a wait found the event set.
void WatchedInput::read(std::string* into) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    into->append(state_->pending);
    state_->pending.clear();
    if (state_->phase == Phase::Open) {
        ResetEvent(state_->ready);
    } else {
        state_->taken = true;
    }
}

// What the thread took and the reader did not, and, while the thread reads on, more unknown.
Unread WatchedInput::leftUnread() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return {state_->pending.size(), state_->phase == Phase::Ended};
}

}  // namespace io

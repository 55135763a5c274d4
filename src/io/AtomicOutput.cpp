// The output file that is complete or not there: written beside its target, renamed over it.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "FileIo.h"
#include "Platform.h"
#include "StopSignals.h"

namespace io {

namespace {

// Temporary files that a signal removes before the program ends. The handler reads only
// lock-free atomics and fixed buffers, as a handler may.
constexpr int SLOTS = 8;
constexpr std::size_t NAME_ROOM = 4096;
struct Slot {
    std::atomic<int> used{0};
    std::atomic<int> fd{-1};
    char name[NAME_ROOM];
};
Slot slots[SLOTS];

extern "C" void onTerminatingSignal(int signal) {
    for (Slot& s : slots) {
        if (s.used.load() == 1) {
            platform::removeTemporaryInHandler(s.name, s.fd);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int claimSlot(const std::string& name, int fd) {
    if (name.size() >= NAME_ROOM) {
        return -1;
    }
    for (int i = 0; i < SLOTS; ++i) {
        int expected = 0;
        if (slots[i].used.compare_exchange_strong(expected, 2)) {
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].fd.store(fd);
            slots[i].used.store(1);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) {
        slots[slot].fd.store(-1);
        slots[slot].used.store(0);
        slot = -1;
    }
}

int errnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// ".NAME." with as much of NAME as the folder's names leave room for, cut between UTF-8
// characters: a target with a name near the longest there is still gets a temporary beside it.
std::string temporaryStem(const std::string& folder, const std::string& name) {
    const std::size_t room = platform::temporaryStemRoom(folder);
    std::size_t keep = name.size();
    if (room > 2 && keep + 2 > room) {
        keep = room - 2;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
            --keep;
        }
    }
    std::string stem;
    stem.reserve(keep + 2);
    stem.append(1, '.').append(name, 0, keep).append(1, '.');
    return stem;
}

}  // namespace

AtomicOutput::~AtomicOutput() {
    discard();
}

bool AtomicOutput::open(const std::string& target) {
    discard();
    error_ = 0;
    target_ = target;
    errno = 0;
    bool inPlace = false;
    error_ = platform::examineTarget(target_, inPlace);
    if (error_ != 0) {
        return false;
    }
    return inPlace ? openInPlace() : openBeside();
}

bool AtomicOutput::openInPlace() {
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) {
        error_ = errnoOr(EIO);
        return false;
    }
    return true;
}

bool AtomicOutput::openBeside() {
    onTerminatingSignals(onTerminatingSignal);
    const std::string folder = platform::folderOf(target_);
    temporary_ = folder + temporaryStem(folder, target_.substr(folder.size()));
    const int fd = platform::createBeside(temporary_, target_);
    if (fd < 0) {
        error_ = errnoOr(EACCES);
        temporary_.clear();
        return false;
    }
    slot_ = claimSlot(temporary_, fd);
    file_ = platform::streamOf(fd);
    if (file_ == nullptr) {
        error_ = errnoOr(ENOMEM);
        closeFile(fd);
        discard();
        return false;
    }
    return true;
}

bool AtomicOutput::commit(bool replace) {
    if (file_ == nullptr) {
        error_ = error_ != 0 ? error_ : EBADF;
        return false;
    }
    errno = 0;
    // No fsync: the promise is against failures and signals, not a power cut, and a sync costs
    // more than the whole picture takes to make.
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!ok) {
        error_ = errnoOr(EIO);
    }
    if (slot_ >= 0) {
        slots[slot_].fd.store(-1);
    }
    errno = 0;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error_ = errnoOr(EIO);
    }
    file_ = nullptr;
    if (ok && !temporary_.empty()) {
        if (const int error = platform::moveIntoPlace(temporary_, target_, replace); error != 0) {
            ok = false;
            error_ = error;
        }
    }
    if (ok) {
        releaseSlot(slot_);
        temporary_.clear();
    }
    if (!ok) {
        discard();
    }
    return ok;
}

void AtomicOutput::discard() {
    if (file_ != nullptr) {
        if (slot_ >= 0) {
            slots[slot_].fd.store(-1);
        }
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        platform::removeTemporary(temporary_);
        temporary_.clear();
    }
    releaseSlot(slot_);
}

}  // namespace io

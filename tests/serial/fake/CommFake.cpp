/*
 * Simulates a serial device in memory by defining the comm calls over one shared state. A call
 * first goes through begin(), which logs it and picks its outcome, then checks the handle, and
 * only then touches the device's settings, input or output. Failures leave their code in the
 * shared last error, where GetLastError and LastErrorText find it. Tests queue outcomes and fill
 * the device before running the code under test, and read the log or the output afterwards.
 * reset() must come between tests, because the state lives as long as the process.
 */
#include "CommFake.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>

using namespace comm;

namespace commfake {
namespace {

// Relies on WaitForInputOrOther being the last enumerator. A kind added after it would index past
// the end of scripts and defaults.
constexpr std::size_t kCallKinds = static_cast<std::size_t>(Call::WaitForInputOrOther) + 1;

// Everything a test can change is kept in this one struct, so that reset() can restore it all with
// a single assignment.
struct State {
    Device device;
    std::vector<Record> log;
    std::vector<std::pair<const void*, const void*>> statusStores;
    std::array<std::deque<Outcome>, kCallKinds> scripts;
    std::array<Outcome, kCallKinds> defaults;
    DWORD lastError = 0;
    std::size_t failCountdown = 0;  // 0: no call is set to fail
    DWORD failError = 0;
};

// Built on first use, so it is ready whichever file's code asks first. Access to its contents is
// not locked: the comm calls and the test's own settings must not overlap on different threads.
State& state() {
    static State s;
    return s;
}

// Logs the call and takes its outcome.
Outcome begin(Call call, std::string text, std::vector<DWORD> args = {}) {
    State& s = state();
    s.log.push_back({call, std::move(text), std::move(args)});
    auto& queue = s.scripts[static_cast<std::size_t>(call)];
    Outcome next = s.defaults[static_cast<std::size_t>(call)];
    // A queued outcome is used up by this call; the default serves only when the queue is empty
    // and is never used up.
    if (!queue.empty()) {
        next = queue.front();
        queue.pop_front();
    }
    // The order of the tests matters: canFail() comes before the decrement, so GetLastError and
    // Sleep do not count. With a countdown of 2, the first call that can fail lowers it to 1, the
    // second brings it to 0 and fails, and at 0 it stays off. The scripted outcome was already
    // taken from its queue, so the forced failure replaces it and does not postpone it.
    if (s.failCountdown > 0 && canFail(call) && --s.failCountdown == 0) {
        next = Outcome::failure(s.failError);
    }
    return next;
}

std::string withArg(Call call, DWORD arg) {
    return std::string(nameOf(call)) + "(" + std::to_string(arg) + ")";
}

// The handle value stays the same across opens, so the open flag is what makes a handle stale
// after CloseHandle.
bool isDevice(HANDLE file) {
    return file == deviceHandle() && state().device.open;
}

// Returns FALSE so that a BOOL call can fail in one statement. Successful calls do not reset the
// last error, so it is meaningful only right after a failure.
BOOL fail(DWORD error) {
    state().lastError = error;
    return FALSE;
}

// The count an outcome lets move out of what was asked and what is there.
DWORD movable(const Outcome& outcome, DWORD asked, std::size_t available) {
    // With no limit in the outcome the request itself is the limit. Asked 100 with 10 available, a
    // limit of 4 gives 4 and no limit gives 10.
    const DWORD limit = outcome.moves.value_or(asked);
    return static_cast<DWORD>(std::min<std::size_t>({asked, limit, available}));
}

}  // namespace

// The switch has no default, so a compiler can warn about an enumerator without a name; the "?" is
// reached only by a value outside the enumerators.
const char* nameOf(Call call) {
    switch (call) {
        case Call::CreateFileA:
            return "CreateFileA";
        case Call::GetLastError:
            return "GetLastError";
        case Call::GetCommState:
            return "GetCommState";
        case Call::SetCommState:
            return "SetCommState";
        case Call::ClearCommError:
            return "ClearCommError";
        case Call::ReadFile:
            return "ReadFile";
        case Call::WriteFile:
            return "WriteFile";
        case Call::EscapeCommFunction:
            return "EscapeCommFunction";
        case Call::CloseHandle:
            return "CloseHandle";
        case Call::Sleep:
            return "Sleep";
        case Call::WaitForInput:
            return "WaitForInput";
        case Call::WaitForInputOrOther:
            return "WaitForInputOrOther";
    }
    return "?";
}

// Assigns into the same object, so a reference from device() stays valid and sees the fresh
// device, while references to single log records do not survive.
void reset() {
    state() = State{};
}

Device& device() {
    return state().device;
}

// Only the address matters: it is unique and not null, and nothing reads through it.
HANDLE deviceHandle() {
    static char token;
    return &token;
}

void script(Call call, Outcome outcome) {
    state().scripts[static_cast<std::size_t>(call)].push_back(outcome);
}

void failOn(Call call, std::size_t nth, DWORD error) {
    // For nth 3 this queues two passes and then the failure; 0 acts like 1. The entries go behind
    // those already queued for this kind, and the passes override any default set for it.
    for (std::size_t i = 1; i < nth; ++i) {
        script(call, Outcome::pass());
    }
    script(call, Outcome::failure(error));
}

void setDefault(Call call, Outcome outcome) {
    state().defaults[static_cast<std::size_t>(call)] = outcome;
}

std::string reasonOf(DWORD error) {
    return "system reason " + std::to_string(error);
}

bool canFail(Call call) {
    return call != Call::GetLastError && call != Call::Sleep;
}

// Replaces a countdown still running; an nth of 0 switches it off.
void failNthCall(std::size_t nth, DWORD error) {
    state().failCountdown = nth;
    state().failError = error;
}

// A live reference: it grows with later ClearCommError calls and is emptied by reset().
const std::vector<std::pair<const void*, const void*>>& statusStores() {
    return state().statusStores;
}

const std::vector<Record>& log() {
    return state().log;
}

std::vector<std::string> logText() {
    std::vector<std::string> texts;
    for (const Record& r : state().log) {
        texts.push_back(r.text);
    }
    return texts;
}

std::vector<std::string> logText(Call call) {
    std::vector<std::string> texts;
    for (const Record& r : state().log) {
        if (r.call == call) {
            texts.push_back(r.text);
        }
    }
    return texts;
}

}  // namespace commfake

namespace comm {

using commfake::Call;
using commfake::Outcome;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    // The two pointers are logged as 1 or 0, for given or null, which keeps the arguments numeric
    // and in signature order.
    const Outcome outcome =
        commfake::begin(Call::CreateFileA, std::string("CreateFileA(") + fileName + ")",
                        {desiredAccess, shareMode, securityAttributes != nullptr,
                         creationDisposition, flagsAndAttributes, templateFile != nullptr});
    if (outcome.fails) {
        commfake::fail(outcome.error);
        return INVALID_HANDLE_VALUE;
    }
    commfake::Device& d = commfake::device();
    // Only a request for exclusive use is refused while the device is open. There is one open flag
    // and no count, so a shared second open gets the same handle and one CloseHandle ends both.
    if (d.open && shareMode == 0) {
        commfake::fail(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    d.open = true;
    return commfake::deviceHandle();
}

DWORD GetLastError() {
    // The outcome is ignored, and begin() leaves the last error alone, so asking for it does not
    // change it.
    commfake::begin(Call::GetLastError, "GetLastError");
    return commfake::state().lastError;
}

BOOL GetCommState(HANDLE file, DCB* dcb) {
    const Outcome outcome = commfake::begin(Call::GetCommState, "GetCommState");
    // Comes after begin(), so a call on a wrong or closed handle is still logged and still uses up
    // an outcome, and ERROR_INVALID_HANDLE wins over a scripted error.
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    if (outcome.fails) {
        return commfake::fail(outcome.error);
    }
    *dcb = commfake::device().dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE file, DCB* dcb) {
    const Outcome outcome = commfake::begin(Call::SetCommState, "SetCommState");
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    if (outcome.fails) {
        return commfake::fail(outcome.error);
    }
    commfake::device().dcb = *dcb;
    return TRUE;
}

BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) {
    const Outcome outcome = commfake::begin(Call::ClearCommError, "ClearCommError");
    // Recorded ahead of the checks, so failing calls appear too. The pointers are kept for
    // comparison only and may dangle once the caller returns.
    commfake::state().statusStores.emplace_back(errors, stat);
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    if (outcome.fails) {
        return commfake::fail(outcome.error);
    }
    commfake::Device& d = commfake::device();
    if (errors != nullptr) {
        *errors = d.lineErrors;
    }
    // Cleared even when the caller passed no place for the mask, so those errors are then gone. A
    // call that failed above leaves them for the next one.
    d.lineErrors = 0;
    if (stat != nullptr) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(d.input.size());
    }
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED*) {
    const Outcome outcome = commfake::begin(
        Call::ReadFile, commfake::withArg(Call::ReadFile, bytesToRead), {bytesToRead});
    *bytesRead = 0;
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    commfake::Device& d = commfake::device();
    // The transfer happens before the failure is reported, so a failing read can still deliver
    // bytes: failure(error, 3) with 10 bytes waiting hands over 3, leaves 7 and returns FALSE.
    // With no input a read succeeds with a count of 0.
    const DWORD n = commfake::movable(outcome, bytesToRead, d.input.size());
    if (n > 0) {
        std::memcpy(buffer, d.input.data(), n);
        d.input.erase(0, n);
    }
    *bytesRead = n;
    return outcome.fails ? commfake::fail(outcome.error) : TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED*) {
    const Outcome outcome = commfake::begin(
        Call::WriteFile, commfake::withArg(Call::WriteFile, bytesToWrite), {bytesToWrite});
    *bytesWritten = 0;
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    // The device takes whatever it is given, so only the outcome can shorten a write: transfer(2)
    // on a 5-byte write stores 2 bytes and still returns TRUE.
    const DWORD n = commfake::movable(outcome, bytesToWrite, bytesToWrite);
    commfake::device().output.append(static_cast<const char*>(buffer), n);
    *bytesWritten = n;
    return outcome.fails ? commfake::fail(outcome.error) : TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    const Outcome outcome =
        commfake::begin(Call::EscapeCommFunction,
                        commfake::withArg(Call::EscapeCommFunction, function), {function});
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    if (outcome.fails) {
        return commfake::fail(outcome.error);
    }
    // Only the two DTR functions are modelled; any other is refused and leaves dtr unchanged.
    if (function != SETDTR && function != CLRDTR) {
        return commfake::fail(ERROR_INVALID_PARAMETER);
    }
    commfake::device().dtr = function == SETDTR;
    return TRUE;
}

BOOL CloseHandle(HANDLE file) {
    const Outcome outcome = commfake::begin(Call::CloseHandle, "CloseHandle");
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    // The platform releases the handle even when closing reports an error.
    commfake::device().open = false;
    return outcome.fails ? commfake::fail(outcome.error) : TRUE;
}

// Reads the last error directly and not through begin(), so it adds no log entry and uses up no
// outcome.
std::string LastErrorText() {
    return commfake::reasonOf(commfake::state().lastError);
}

// Never waits: bytes are there or the time has passed.
BOOL WaitForInput(HANDLE file, DWORD milliseconds) {
    const Outcome outcome = commfake::begin(
        Call::WaitForInput, commfake::withArg(Call::WaitForInput, milliseconds), {milliseconds});
    if (!commfake::isDevice(file)) {
        return commfake::fail(ERROR_INVALID_HANDLE);
    }
    if (outcome.fails) {
        return commfake::fail(outcome.error);
    }
    // An empty input counts as a wait that ran out, reported at once as WAIT_TIMEOUT.
    return commfake::device().input.empty() ? commfake::fail(WAIT_TIMEOUT) : TRUE;
}

// Never waits either; the arguments logged are the time and whether another input was given.
DWORD WaitForInputOrOther(HANDLE file, OTHER_INPUT other, DWORD milliseconds) {
    const bool watched = other != NO_OTHER_INPUT;
    const Outcome outcome = commfake::begin(
        Call::WaitForInputOrOther, commfake::withArg(Call::WaitForInputOrOther, milliseconds),
        {milliseconds, watched ? 1u : 0u});
    // Failures return 0, the same as a timeout, because the result is a mask of ready inputs; only
    // the last error tells them apart.
    if (!commfake::isDevice(file)) {
        commfake::fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (outcome.fails) {
        commfake::fail(outcome.error);
        return 0;
    }
    // Both bits can be set in one result. The other input's readiness is ignored unless the caller
    // passed that input.
    const DWORD ready = (commfake::device().input.empty() ? 0 : INPUT_ON_PORT) |
                        (watched && commfake::device().otherReady ? INPUT_ON_OTHER : 0);
    if (ready == 0) {
        commfake::fail(WAIT_TIMEOUT);
    }
    return ready;
}

// Only recorded: unit tests never wait.
void Sleep(DWORD milliseconds) {
    commfake::begin(Call::Sleep, commfake::withArg(Call::Sleep, milliseconds), {milliseconds});
}

}  // namespace comm

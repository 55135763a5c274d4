// A scripted stand-in for the comm calls of CommApi.h, linked in place of the platform's layer:
// it defines the comm:: calls itself. It models one device behind one handle; every call is
// logged, and each call's outcome can be scripted ahead, so tests reach every failure path
// without hardware and without waiting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommApi.h"

namespace commfake {

using comm::DCB;
using comm::DWORD;
using comm::HANDLE;

enum class Call {
    CreateFileA,
    GetLastError,
    GetCommState,
    SetCommState,
    ClearCommError,
    ReadFile,
    WriteFile,
    EscapeCommFunction,
    CloseHandle,
    Sleep,
    WaitForInput,
    WaitForInputOrOther,
};

const char* nameOf(Call call);

// What one call does. The default is what a healthy device does.
struct Outcome {
    bool fails = false;
    DWORD error = 0;             // the last error a failing call leaves
    std::optional<DWORD> moves;  // most bytes ReadFile or WriteFile transfers, failing or not

    static Outcome pass() { return {}; }
    static Outcome failure(DWORD error, DWORD moved = 0) { return {true, error, moved}; }
    static Outcome transfer(DWORD bytes) { return {false, 0, bytes}; }
};

struct Record {
    Call call;
    std::string text;  // the call with its telling argument, e.g. "Sleep(2000)", "ReadFile(4)"
    std::vector<DWORD> args;  // the numeric arguments, in the order of the signature
};

// The device behind the handle.
struct Device {
    DCB dcb{};             // what GetCommState gives and SetCommState replaces
    std::string input;     // received and not yet read
    std::string output;    // everything written
    DWORD lineErrors = 0;  // the mask the next ClearCommError reports and clears
    bool dtr = false;
    bool open = false;
    bool otherReady = false;  // what WaitForInputOrOther finds the other input to be
};

// Empties the log and the scripts and puts back a closed, idle device.
void reset();
Device& device();

// The handle CreateFileA gives; calls on any other handle, or after closing, fail with
// ERROR_INVALID_HANDLE as on the platform.
HANDLE deviceHandle();

// Queues the outcome of a later call of this kind: outcomes are used one per call, in order.
void script(Call call, Outcome outcome);
// The nth call of this kind from now (1 is the next) fails; the ones before it pass.
void failOn(Call call, std::size_t nth, DWORD error);
// The outcome of every call of this kind once its queued outcomes are used up.
void setDefault(Call call, Outcome outcome);

// The system's reason LastErrorText gives for an error code.
std::string reasonOf(DWORD error);

// GetLastError and Sleep have no failure to report; every other call can fail.
bool canFail(Call call);
// The nth call from now that can fail, whatever its kind (1 is the next), fails with this
// error in place of its scripted outcome, so a session can be failed at each of its calls.
void failNthCall(std::size_t nth, DWORD error);

// Where each ClearCommError was asked to store its error mask and status, in call order.
const std::vector<std::pair<const void*, const void*>>& statusStores();

const std::vector<Record>& log();
std::vector<std::string> logText();
std::vector<std::string> logText(Call call);

}  // namespace commfake

// SerialPort against the scripted comm calls: every path of set-up, reading, writing, the DTR
// pulse and destruction, without a device and without waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommFake.h"
#include "SerialPort.h"

using namespace comm;

namespace {

using commfake::Call;
using commfake::Outcome;

// Gives the text expected in the fake's log for a call with one number, such as "Sleep(250)" for
// Sleep and 250. Tests compare it as a whole string, so its format has to stay the same as the
// log's.
std::string withArg(const char* name, DWORD arg) {
    return std::string(name) + "(" + std::to_string(arg) + ")";
}

// FILE_FLAG_OVERLAPPED, which the comm calls of other platforms do not declare.
constexpr DWORD kOverlapped = 0x40000000;

// A failure that does not mean the device went away: the port stays attached after it.
constexpr DWORD kPassingFault = ERROR_INVALID_PARAMETER;

// Raising and dropping DTR go through the same comm function, so the argument in the text is what
// tells the two apart when the session test looks up its rules.
const std::string kRaise = withArg("EscapeCommFunction", SETDTR);
const std::string kDrop = withArg("EscapeCommFunction", CLRDTR);

// Bytes that differ from their neighbours, so a shifted or repeated byte shows.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // Byte i is (i * 37 + 11) mod 256, giving 11, 48, 85, 122, 159 and so on. As 37 is odd, a
        // value comes back only after 256 bytes, far more than the 40 the longest use here asks
        // for. Values above 127 appear from i = 4, so bytes with the top bit set are covered too.
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

// Shared by the device tests: it starts each one from a fresh fake and offers two ways to make a
// port. open() accepts any set-up result, while attached() also checks that set-up succeeded
// silently.
class SerialPortTest : public testing::Test {
  protected:
    // Runs once per test, not once per table row, so the loops over cases call reset() again
    // themselves.
    void SetUp() override { commfake::reset(); }

    // Constructs a port, keeping what set-up printed.
    std::unique_ptr<SerialPort> open(const char* name, std::string* printed = nullptr) {
        // The capture has to start before the constructor, because set-up prints from there.
        // Google Test allows one stdout capture at a time, so it is ended before this helper
        // returns.
        testing::internal::CaptureStdout();
        auto port = std::make_unique<SerialPort>(name);
        const std::string out = testing::internal::GetCapturedStdout();
        // A caller that passes no string still has the output swallowed, which keeps the test
        // run's own output readable.
        if (printed != nullptr) {
            *printed = out;
        }
        return port;
    }

    // The checks are EXPECT because ASSERT needs a function returning void. After a failed set-up
    // the test therefore goes on with the port it got.
    std::unique_ptr<SerialPort> attached() {
        std::string printed;
        auto port = open("COM5", &printed);
        EXPECT_TRUE(port->isAttached());
        EXPECT_EQ(printed, "");
        logBefore = commfake::log().size();
        return port;
    }

    // Index of the first log record after set-up, stored by attached(). It lets a test leave out
    // set-up's own calls, above all its settling wait.
    std::size_t logBefore = 0;
};

// One set-up call made to fail and the state the constructor must leave. Attached and opened are
// separate because refused settings leave a port that is open but not attached.
struct SetUpCase {
    const char* label;
    // Empty means nothing is scripted and set-up runs through.
    std::optional<Call> failing;
    DWORD error;
    std::string printed;
    bool attached;
    // Whether the device is still open once the constructor has returned, not whether it was ever
    // opened. The "settings unreadable" row has false here although its CreateFileA succeeded.
    bool opened;
    std::string reason;  // what failureReason() gives
};

// Fails each comm call of set-up in turn and checks the message, the attachment, the reason and
// the release of the handle. A failing ClearCommError costs nothing: the port is attached and
// nothing is printed.
TEST_F(SerialPortTest, SetUpOutcomes) {
    const std::string notAvailable =
        "ERROR: Handle was not attached. Reason: COM5 not available.\n";
    // The reason's wording is taken from the fake's helper rather than written out, so the rows
    // fix which error is reported and not how it is phrased.
    const std::string held = commfake::reasonOf(ERROR_SHARING_VIOLATION);
    // Of the open failures, only ERROR_FILE_NOT_FOUND gives the message that names the port.
    // ERROR_PATH_NOT_FOUND prints the general "ERROR!!!" like the others, though its reason text
    // is its own.
    const std::vector<SetUpCase> cases = {
        {"configured", std::nullopt, 0, "", true, true, ""},
        {"no such port", Call::CreateFileA, ERROR_FILE_NOT_FOUND, notAvailable, false, false,
         commfake::reasonOf(ERROR_FILE_NOT_FOUND)},
        {"path not found", Call::CreateFileA, ERROR_PATH_NOT_FOUND, "ERROR!!!", false, false,
         commfake::reasonOf(ERROR_PATH_NOT_FOUND)},
        {"access denied", Call::CreateFileA, ERROR_ACCESS_DENIED, "ERROR!!!", false, false,
         commfake::reasonOf(ERROR_ACCESS_DENIED)},
        {"port held elsewhere", Call::CreateFileA, ERROR_SHARING_VIOLATION, "ERROR!!!", false,
         false, held},
        // Not a serial device: closed at once, so nothing reads or writes it.
        {"settings unreadable", Call::GetCommState, ERROR_INVALID_FUNCTION,
         "failed to get current serial parameters!", false, false, "not a serial port"},
        {"settings refused", Call::SetCommState, ERROR_INVALID_PARAMETER,
         "ALERT: Could not set Serial Port parameters", false, true,
         "the line settings were refused: " + commfake::reasonOf(ERROR_INVALID_PARAMETER)},
        {"error state not cleared", Call::ClearCommError, ERROR_GEN_FAILURE, "", true, true, ""},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset comes before the scripting, so each row starts without the previous row's log,
        // device state or pending outcomes.
        commfake::reset();
        if (c.failing) {
            commfake::script(*c.failing, Outcome::failure(c.error));
        }
        std::string printed;
        auto port = open("COM5", &printed);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(port->isAttached(), c.attached);
        EXPECT_EQ(port->failureReason(), c.reason);
        EXPECT_EQ(commfake::device().open, c.opened);

        // Whatever set-up reached, an opened device is released, and only once.
        port.reset();
        EXPECT_FALSE(commfake::device().open);
        // An empty optional compares unequal to a value, so the "configured" row also expects one
        // close. Zero closes are right just where CreateFileA itself failed, since no handle
        // existed.
        EXPECT_EQ(commfake::logText(Call::CloseHandle).size(),
                  c.failing != Call::CreateFileA ? 1u : 0u);
    }
}

// Looks at the arguments of the CreateFileA call that set-up made. The name is already in device
// form, so it must arrive as it was given on each platform.
TEST_F(SerialPortTest, OpensTheNameUnchangedForExclusiveSynchronousUse) {
    // With the escapes read this is \\.\COM10.
    const char* name = "\\\\.\\COM10";
    auto port = open(name);
    ASSERT_TRUE(port->isAttached());
    // A set-up that succeeds logs five records. This being an ASSERT also guards front() below,
    // which is undefined on an empty log.
    ASSERT_EQ(commfake::log().size(), 5u);
    const commfake::Record& create = commfake::log().front();
    ASSERT_EQ(create.call, Call::CreateFileA);
    EXPECT_EQ(create.text, std::string("CreateFileA(") + name + ")");
    // Guards the indexed checks that follow, which would read past the end of a shorter list.
    ASSERT_EQ(create.args.size(), 6u);  // in the order of CreateFileA's parameters
    // Share mode 0: no other program opens the port while this one holds it.
    EXPECT_EQ(create.args[1], 0u);
    // The port both sends and receives.
    EXPECT_EQ(create.args[0] & (GENERIC_READ | GENERIC_WRITE), GENERIC_READ | GENERIC_WRITE);
    // A name that is no device fails rather than creating a file of that name.
    EXPECT_EQ(create.args[3], OPEN_EXISTING);
    // Synchronous: reads and writes are done when their calls return.
    EXPECT_EQ(create.args[4] & kOverlapped, 0u);
}

// Fills the device's DCB with values opposite to the wanted ones, then checks that set-up changed
// the fields it is responsible for and carried the others through. A DCB built from zero instead
// of read from the device would fail the checks at the end.
TEST_F(SerialPortTest, AppliesTheLineSettingsAndKeepsTheRest) {
    // A device left by another program with every kind of flow control and byte replacement on.
    DCB& before = commfake::device().dcb;
    before.DCBlength = sizeof(DCB);
    before.BaudRate = 9600;
    before.ByteSize = 7;
    before.Parity = EVENPARITY;
    before.StopBits = TWOSTOPBITS;
    before.fDtrControl = 3;  // both bits, so clearing only one of them shows
    before.fBinary = FALSE;
    before.fParity = TRUE;
    before.fOutxCtsFlow = TRUE;
    before.fOutxDsrFlow = TRUE;
    before.fDsrSensitivity = TRUE;
    before.fOutX = TRUE;
    before.fInX = TRUE;
    before.fErrorChar = TRUE;
    before.fNull = TRUE;
    // This and the two characters below are settings that set-up must leave alone. They are given
    // nonzero values so that losing them shows.
    before.fRtsControl = 1;
    before.XonChar = 0x11;
    before.XoffChar = 0x13;

    // The port is made after the DCB is filled and without another reset(), which would wipe the
    // prepared values.
    auto port = attached();
    // This refers to the same fake DCB as the earlier reference, which set-up has rewritten by
    // now. The expectations are therefore literals and not comparisons with the earlier name.
    const DCB& set = commfake::device().dcb;
    EXPECT_EQ(set.BaudRate, 230400u);
    EXPECT_EQ(set.ByteSize, 8);
    EXPECT_EQ(set.Parity, NOPARITY);
    EXPECT_EQ(set.StopBits, ONESTOPBIT);
    EXPECT_EQ(set.fDtrControl, DTR_CONTROL_DISABLE);
    EXPECT_EQ(set.fBinary, 1u);
    // Each bit-field is copied into a DWORD next to its name, as a bit-field has no address that a
    // table could hold. The name is printed on a mismatch, because the value alone would not say
    // which flag is wrong.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, DWORD>>{{"fParity", set.fParity},
                                                    {"fOutxCtsFlow", set.fOutxCtsFlow},
                                                    {"fOutxDsrFlow", set.fOutxDsrFlow},
                                                    {"fDsrSensitivity", set.fDsrSensitivity},
                                                    {"fOutX", set.fOutX},
                                                    {"fInX", set.fInX},
                                                    {"fErrorChar", set.fErrorChar},
                                                    {"fNull", set.fNull}}) {
        EXPECT_EQ(value, 0u) << name;
    }
    EXPECT_EQ(set.DCBlength, sizeof(DCB));
    // Carried over from the prepared DCB, which shows that the settings are read, changed and
    // written back.
    EXPECT_EQ(set.fRtsControl, 1u);
    EXPECT_EQ(set.XonChar, 0x11);
    EXPECT_EQ(set.XoffChar, 0x13);
}

// One receive() call: what the device holds, how much the caller has room for, and what must be
// returned and left behind.
struct ReceiveCase {
    const char* label;
    std::size_t queued;
    std::uint32_t maxBytes;
    // A scripted result for ReadFile; when empty, the fake's ordinary read takes place.
    std::optional<Outcome> read;
    int result;
    // Bytes still in the device's queue afterwards: 10 queued with 4 asked for leaves 6, and a
    // failed read leaves all 5.
    std::size_t left;
};

// receive() takes the smaller of what is queued and what fits. Whenever no byte is delivered the
// result is -1, also for an empty queue, a room of zero or a read that succeeds with zero bytes.
TEST_F(SerialPortTest, ReceiveReadsOnlyWhatIsQueued) {
    const std::vector<ReceiveCase> cases = {
        {"nothing queued", 0, 64, std::nullopt, -1, 0},
        {"more queued than asked", 10, 4, std::nullopt, 4, 6},
        {"less queued than asked", 3, 64, std::nullopt, 3, 0},
        {"room for nothing", 5, 0, std::nullopt, -1, 5},
        {"read fails", 5, 64, Outcome::failure(kPassingFault), -1, 5},
        {"read delivers nothing", 5, 64, Outcome::transfer(0), -1, 5},
        {"read delivers less", 5, 64, Outcome::transfer(2), 2, 3},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        // Declared inside the loop, so the port is destroyed before the next row's reset() and its
        // close cannot land in that row's log.
        auto port = attached();
        const std::string queued = pattern(c.queued);
        commfake::device().input = queued;
        if (c.read) {
            commfake::script(Call::ReadFile, *c.read);
        }
        const char sentinel = '\x5A';
        // The buffer has 8 bytes more than receive() is told about, so an overrun lands in memory
        // the test owns. The sentinel 0x5A is not among the first 10 pattern bytes, the most any
        // row queues, so a stray byte cannot pass for it.
        std::vector<char> buffer(c.maxBytes + 8, sentinel);

        const int got = port->receive(buffer.data(), c.maxBytes);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(commfake::device().input.size(), c.left);
        // A result of -1 cast to size_t would be a huge length. Taking 0 instead makes the loop
        // below demand that a failed call left the whole buffer untouched.
        const std::size_t stored = got > 0 ? static_cast<std::size_t>(got) : 0;
        EXPECT_EQ(std::string(buffer.data(), stored), queued.substr(0, stored));
        // Checks from the first byte not reported as received to the end of the spare room. In the
        // "read delivers less" row that is bytes 2 to 71 of 72.
        for (std::size_t i = stored; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], sentinel) << "byte " << i << " written past the result";
        }
    }
}

// Shows that a failed status query affects one call and no more. Of 6 bytes, 2 are read first, the
// failing call takes none, and the last call gets the remaining 4.
TEST_F(SerialPortTest, ReceiveAfterAFailedStatusQueryReadsNothingAndLeavesTheQueue) {
    auto port = attached();
    commfake::device().input = pattern(6);
    char buffer[64];
    ASSERT_EQ(port->receive(buffer, 2), 2);

    // Without a status the queue is unknown: nothing is read, so no read can wait.
    commfake::script(Call::ClearCommError, Outcome::failure(kPassingFault));
    // The count of ReadFile records stays at the 1 made by the first receive(), which proves that
    // no read was tried.
    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
    EXPECT_TRUE(commfake::logText(Call::ReadFile).size() == 1u);
    EXPECT_EQ(commfake::device().input.size(), 4u);
    EXPECT_TRUE(port->isAttached());
    // The scripted failure served one call, so this query succeeds and the bytes held back arrive.
    EXPECT_EQ(port->receive(buffer, sizeof buffer), 4);
}

// One send() call: how the device takes the bytes, the result, and how many of them it must have
// received.
struct SendCase {
    const char* label;
    std::uint32_t length;
    // Results for successive WriteFile calls, one each. Once they are used up, the fake's default
    // applies.
    std::vector<Outcome> writes;
    // Replaces that default, so it holds for as many writes as the call needs.
    std::optional<Outcome> everyWrite;
    bool result;
    std::size_t written;
};

// send() must go on after a partial write and stop with false when a write fails or takes nothing,
// since repeating a write that makes no progress would not end. The last row shows that an empty
// buffer still leads to a WriteFile call: its failure reaches the caller.
TEST_F(SerialPortTest, SendWritesEveryByteOrReportsFailure) {
    const Outcome broken = Outcome::failure(kPassingFault);
    // In "fails after a part" the first write takes 3 bytes and the second takes 2 before failing,
    // so 5 reach the device and the result is false. In "taken in two parts" 3 are taken first and
    // the other 7 by the default write.
    const std::vector<SendCase> cases = {
        {"taken at once", 10, {}, std::nullopt, true, 10},
        {"taken in two parts", 10, {Outcome::transfer(3)}, std::nullopt, true, 10},
        {"taken a byte at a time", 4, {}, Outcome::transfer(1), true, 4},
        {"fails at once", 10, {broken}, std::nullopt, false, 0},
        {"fails after a part",
         10,
         {Outcome::transfer(3), Outcome::failure(kPassingFault, 2)},
         std::nullopt,
         false,
         5},
        {"takes nothing", 10, {Outcome::transfer(0)}, std::nullopt, false, 0},
        {"empty buffer", 0, {}, std::nullopt, true, 0},
        {"empty buffer, call fails", 0, {broken}, std::nullopt, false, 0},
    };
    const std::string data = pattern(16);
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        auto port = attached();
        // Set after the port is made, because set-up makes a ClearCommError call of its own. A
        // successful send must leave this flag as it is.
        commfake::device().lineErrors = CE_FRAME;
        for (const Outcome& o : c.writes) {
            commfake::script(Call::WriteFile, o);
        }
        if (c.everyWrite) {
            commfake::setDefault(Call::WriteFile, *c.everyWrite);
        }

        EXPECT_EQ(port->send(data.data(), c.length), c.result);
        // Comparing content and not just length shows that a continued write starts at the first
        // byte not yet taken, without skipping or repeating any.
        EXPECT_EQ(commfake::device().output, data.substr(0, c.written));
        // A failed write leaves the device's error state cleared.
        EXPECT_EQ(commfake::device().lineErrors, c.result ? CE_FRAME : 0u);
        EXPECT_TRUE(port->isAttached());
    }
}

// One pulse, the comm call that fails during it, and what the caller and the DTR line must show.
struct PulseCase {
    const char* label;
    std::uint32_t milliseconds;
    std::optional<Call> failing;
    // Which call of that function fails, counted from the moment failOn() is called. Set-up has
    // already made a GetCommState, yet 1 means the pulse's own. For EscapeCommFunction 1 is the
    // raise and 2 the drop.
    std::size_t nth;
    bool result;
    bool waits;  // the pulse's wait was made
    // True just for the row where dropping fails, as nothing else could lower the line there.
    bool dtrLeftHigh = false;
};

// A failed status query does not stop the pulse, but a failed GetCommState ends it before DTR is
// touched or any time is spent. When raising fails, the wait and the drop are still made and the
// result is false.
TEST_F(SerialPortTest, PulseDtrRaisesWaitsAndDrops) {
    const std::vector<PulseCase> cases = {
        {"pulse made", 250, std::nullopt, 0, true, true},
        {"no wait", 0, std::nullopt, 0, true, true},
        {"longest wait", 0xFFFFFFFFu, std::nullopt, 0, true, true},
        {"status query fails", 250, Call::ClearCommError, 1, true, true},
        {"not a comm device", 250, Call::GetCommState, 1, false, false},
        {"raising fails", 250, Call::EscapeCommFunction, 1, false, true},
        {"dropping fails", 250, Call::EscapeCommFunction, 2, false, true, true},
    };
    for (const PulseCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        auto port = attached();
        if (c.failing) {
            commfake::failOn(*c.failing, c.nth, kPassingFault);
        }
        EXPECT_EQ(port->pulseDtr(c.milliseconds), c.result);
        EXPECT_EQ(commfake::device().dtr, c.dtrLeftHigh);
        // One whole wait, between raising and dropping, once the device answered.
        std::vector<std::string> sleeps;
        // Starting at logBefore leaves out the settling wait of set-up, which would otherwise be
        // counted as the pulse's.
        for (std::size_t i = logBefore; i < commfake::log().size(); ++i) {
            if (commfake::log()[i].call == Call::Sleep) {
                sleeps.push_back(commfake::log()[i].text);
            }
        }
        // Comparing the whole list checks number and length together: 250 ms must be one
        // Sleep(250), not several shorter ones. A pulse of 0 ms still makes its call, Sleep(0).
        EXPECT_EQ(sleeps, c.waits ? std::vector<std::string>{withArg("Sleep", c.milliseconds)}
                                  : std::vector<std::string>{});
    }
}

// With no handle, all three operations must report failure and leave the DTR line and the clock
// alone.
TEST_F(SerialPortTest, PortThatNeverOpenedFailsEveryOperation) {
    commfake::script(Call::CreateFileA, Outcome::failure(ERROR_FILE_NOT_FOUND));
    auto port = open("COM5");
    // Bytes are queued so that the -1 below comes from the missing handle and not from an empty
    // queue.
    commfake::device().input = pattern(4);
    char buffer[16];
    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
    EXPECT_FALSE(port->send(buffer, sizeof buffer));
    EXPECT_FALSE(port->pulseDtr(10));
    EXPECT_TRUE(commfake::logText(Call::EscapeCommFunction).empty());
    EXPECT_TRUE(commfake::logText(Call::Sleep).empty());
}

// Shows that isAttached() being false does not by itself mean that transfers fail: refused
// settings leave the handle open and usable in both directions.
TEST_F(SerialPortTest, UnconfiguredOpenPortStillTransfers) {
    // The device refused the settings but is a serial device: it talks at its own.
    commfake::script(Call::SetCommState, Outcome::failure(ERROR_INVALID_PARAMETER));
    auto port = open("COM5");
    ASSERT_FALSE(port->isAttached());
    const std::string data = pattern(3);
    commfake::device().input = data;
    char buffer[16];
    ASSERT_EQ(port->receive(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), data);
    EXPECT_TRUE(port->send(data.data(), 3));
    EXPECT_EQ(commfake::device().output, data);
}

// When the current settings cannot be read, set-up gives up the handle before the constructor
// returns. From then on the object behaves like a port that was not opened.
TEST_F(SerialPortTest, HandleThatIsNotASerialDeviceIsClosedAtOnce) {
    commfake::script(Call::GetCommState, Outcome::failure(ERROR_INVALID_FUNCTION));
    std::string printed;
    auto port = open("COM5", &printed);
    EXPECT_EQ(printed, "failed to get current serial parameters!");
    EXPECT_FALSE(port->isAttached());
    // The whole log is compared, so applying settings, clearing errors or waiting after the
    // failure would show as an extra entry.
    EXPECT_EQ(commfake::logText(),
              (std::vector<std::string>{"CreateFileA(COM5)", "GetCommState", "CloseHandle"}));
    EXPECT_FALSE(commfake::device().open);

    // What is there stays unread, and nothing is written.
    const std::string data = pattern(5);
    commfake::device().input = data;
    logBefore = commfake::log().size();
    char buffer[16];
    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
    EXPECT_FALSE(port->send(data.data(), 5));
    EXPECT_FALSE(port->pulseDtr(10));
    EXPECT_EQ(commfake::device().input, data);
    EXPECT_EQ(commfake::device().output, "");
    EXPECT_TRUE(commfake::logText(Call::EscapeCommFunction).empty());

    // Closed once, at set-up.
    port.reset();
    // The count includes the close made during set-up, so a second one by the destructor would
    // make it 2.
    EXPECT_EQ(commfake::logText(Call::CloseHandle).size(), 1u);
}

// The operation a table row performs, so that one loop can drive all three.
enum class Op { Receive, Send, Pulse };

// One way of finding out that the device is gone: the operation and the comm call within it that
// reports the loss.
struct LossCase {
    const char* label;
    Op op;
    Call failing;
    bool queued;  // bytes wait to be read when the call fails
};

// The errors the platform gives once the device behind the handle has gone.
const DWORD kGoneErrors[] = {ERROR_BAD_COMMAND,   ERROR_DEVICE_REMOVED,
                             ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED,
                             ERROR_GEN_FAILURE,   ERROR_DEVICE_NOT_CONNECTED};

// Runs each of the six rows with each of the six errors, 36 sessions in all. Whichever call meets
// the error, the attachment must end and later operations must fail without a comm call.
// ERROR_ACCESS_DENIED counts as a loss here, whereas on opening it is an ordinary refusal.
TEST_F(SerialPortTest, DeviceFoundGoneEndsTheAttachmentForGood) {
    const std::vector<LossCase> cases = {
        {"status query, nothing queued", Op::Receive, Call::ClearCommError, false},
        {"status query, bytes queued", Op::Receive, Call::ClearCommError, true},
        {"read", Op::Receive, Call::ReadFile, true},
        {"write", Op::Send, Call::WriteFile, false},
        {"status query after a failed write", Op::Send, Call::ClearCommError, false},
        {"status query before a pulse", Op::Pulse, Call::ClearCommError, false},
    };
    const std::string data = pattern(6);
    for (const LossCase& c : cases) {
        for (const DWORD error : kGoneErrors) {
            SCOPED_TRACE(std::string(c.label) + ", error " + std::to_string(error));
            commfake::reset();
            auto port = attached();
            // The "read" row depends on this: receive() calls ReadFile only when bytes are queued,
            // so with an empty queue the scripted error would not be met.
            if (c.queued) {
                commfake::device().input = data;
            }
            commfake::script(c.failing, Outcome::failure(error));
            // send() queries the status only after a write has failed. The write gets a passing
            // fault, so that the loss is found by the query and not by the write.
            if (c.op == Op::Send && c.failing == Call::ClearCommError) {
                commfake::script(Call::WriteFile, Outcome::failure(kPassingFault));
            }
            char buffer[16];
            switch (c.op) {
                case Op::Receive:
                    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
                    break;
                case Op::Send:
                    EXPECT_FALSE(port->send(data.data(), 4));
                    break;
                case Op::Pulse:
                    EXPECT_FALSE(port->pulseDtr(10));
                    break;
            }
            EXPECT_FALSE(port->isAttached());

            // Nothing more is asked of the device, even with bytes queued, and it stays lost.
            commfake::device().input = data;
            // Taken after the loss was detected. An unchanged log size at the end proves that the
            // three further operations made no comm call at all.
            const std::size_t before = commfake::log().size();
            EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
            EXPECT_FALSE(port->send(data.data(), 4));
            EXPECT_FALSE(port->pulseDtr(10));
            EXPECT_FALSE(port->isAttached());
            EXPECT_EQ(commfake::log().size(), before);

            // The handle is still released, once.
            port.reset();
            EXPECT_FALSE(commfake::device().open);
            // Losing the attachment does not itself close the handle; the one close recorded here
            // is the destructor's.
            EXPECT_EQ(commfake::logText(Call::CloseHandle).size(), 1u);
        }
    }
}

// The counterpart of the test before: for these errors the operation fails but the port stays in
// use. ERROR_INVALID_HANDLE is among them.
TEST_F(SerialPortTest, FailureThatLeavesTheDeviceThereKeepsItAttached) {
    const DWORD passing[] = {ERROR_INVALID_PARAMETER, ERROR_INVALID_FUNCTION, ERROR_INVALID_HANDLE,
                             ERROR_NOT_ENOUGH_MEMORY};
    for (const DWORD error : passing) {
        SCOPED_TRACE("error " + std::to_string(error));
        commfake::reset();
        auto port = attached();
        // The two failures are met one after the other: receive() uses up this one, and send()
        // then meets the WriteFile one, so both paths are tried with the same error.
        commfake::script(Call::ClearCommError, Outcome::failure(error));
        commfake::script(Call::WriteFile, Outcome::failure(error));
        char buffer[16];
        EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
        EXPECT_FALSE(port->send("abcd", 4));
        EXPECT_TRUE(port->isAttached());
        // The next calls reach the device again.
        commfake::device().input = "xy";
        EXPECT_EQ(port->receive(buffer, sizeof buffer), 2);
        EXPECT_TRUE(port->send("abcd", 4));
        EXPECT_EQ(commfake::device().output, "abcd");
    }
}

// A plain TEST, since the function is static and needs neither a port nor the fake. The prefix is
// added when the whole name is COM, in any letter case, followed by a number of at least 10
// without a leading zero. Anything else, including COM010, COM10: and a name already in device
// form, comes back unchanged.
TEST(WindowsDeviceName, BareComTenAndAboveTakeTheDeviceForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM10", "\\\\.\\COM10"},
        {"COM11", "\\\\.\\COM11"},
        {"com12", "\\\\.\\com12"},
        {"Com256", "\\\\.\\Com256"},
        {"COM1", "COM1"},
        {"COM9", "COM9"},
        {"COM0", "COM0"},
        {"COM010", "COM010"},
        {"COM", "COM"},
        {"COM1x", "COM1x"},
        {"COM10:", "COM10:"},
        {"XCOM10", "XCOM10"},
        {"\\\\.\\COM10", "\\\\.\\COM10"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"", ""},
    };
    for (const auto& [given, opened] : cases) {
        EXPECT_EQ(SerialPort::windowsDeviceName(given), opened) << given;
    }
}

// The prefix belongs to the opening call alone: CreateFileA gets the device form on Windows, while
// the message shows the name the caller gave. The missing port is scripted because that message is
// the one naming it.
TEST_F(SerialPortTest, OpensTheDeviceFormOfComTenOnWindowsAndReportsTheGivenName) {
    commfake::script(Call::CreateFileA, Outcome::failure(ERROR_FILE_NOT_FOUND));
    std::string printed;
    auto port = open("COM10", &printed);
#ifdef _WIN32
    EXPECT_EQ(commfake::log().front().text, "CreateFileA(\\\\.\\COM10)");
#else
    EXPECT_EQ(commfake::log().front().text, "CreateFileA(COM10)");
#endif
    EXPECT_EQ(printed, "ERROR: Handle was not attached. Reason: COM10 not available.\n");
}

// The order matters: the session test casts a position in phaseEnds to this type, so the values
// must follow the order in which a session runs.
enum class Phase { Construct, Receive, Send, Pulse, Destroy };

// What the class promises when one call of a session fails; the rest pass.
struct Promise {
    // The defaults describe a session where nothing fails, so a rule states just what differs.
    // Some rules use positional braces, so moving or inserting a field would silently change what
    // they mean.
    bool attached = true;
    std::string printed;
    bool receives = true;  // all queued bytes, else -1 with the queue untouched
    bool sends = true;     // all bytes, else false
    bool pulses = true;
    bool dtrLeftHigh = false;
    bool opened = true;
    bool closedAtSetUp = false;
};

// The phase is part of the key because the text is not unique: ClearCommError is called during
// set-up, receiving and the pulse, and each time its failure has a different meaning.
struct FailingCall {
    Phase phase;
    std::string call;
    Promise promise;
};

// What one run showed to its caller. It is gathered first and checked afterwards, so the same run
// serves both for listing the calls and for the failing passes.
struct Session {
    std::string printed;
    bool attached;
    int received;
    std::string receivedBytes;
    bool sent;
    bool pulsed;
    std::vector<std::size_t> phaseEnds;  // log size after each phase
};

// First runs a clean session to list the comm calls that can fail, then repeats it with the first
// call failing, then the second, and so on. Each pass is compared with the promise written for
// that call, so a failure at one point is also checked for its effect on all later phases.
TEST_F(SerialPortTest, EveryCallOfASessionFailingInTurn) {
    const std::string queued = pattern(40);
    // 21 pattern bytes and "xyz" make the 24 bytes that the WriteFile(24) rule names. Starting at
    // the fourth pattern byte makes them differ from the start of the queue, so received data sent
    // back by mistake would show.
    const std::string data = pattern(24).substr(3) + "xyz";
    // The sequence is fixed, so up to the failing call each pass makes the same calls as the clean
    // run. That is what lets a call be named by its number.
    const auto run = [&] {
        Session s;
        commfake::device().input = queued;
        auto port = open("COM5", &s.printed);
        s.attached = port->isAttached();
        s.phaseEnds.push_back(commfake::log().size());
        char buffer[64];
        s.received = port->receive(buffer, sizeof buffer);
        if (s.received > 0) {
            s.receivedBytes.assign(buffer, static_cast<std::size_t>(s.received));
        }
        s.phaseEnds.push_back(commfake::log().size());
        s.sent = port->send(data.data(), static_cast<std::uint32_t>(data.size()));
        s.phaseEnds.push_back(commfake::log().size());
        s.pulsed = port->pulseDtr(100);
        s.phaseEnds.push_back(commfake::log().size());
        // Destroyed explicitly, so that the close is logged before the last phase end is taken and
        // counts as the Destroy phase.
        port.reset();
        s.phaseEnds.push_back(commfake::log().size());
        return s;
    };

    // In field order: not attached, the message, no receiving, sending or pulse, DTR low, and not
    // opened. The last one makes the checks below expect no CloseHandle.
    Promise unopened{false, "ERROR!!!", false, false, false, false, false};
    // Only the attachment is lost; receiving, sending and the pulse keep their default of working.
    Promise unconfigured;
    unconfigured.attached = false;
    // Opened keeps its default of true because CreateFileA succeeded, so one close is expected,
    // and it must fall within set-up.
    Promise notSerial{false, "failed to get current serial parameters!", false, false, false};
    notSerial.closedAtSetUp = true;
    // Takes the promise by value, so the one passed in is not altered.
    const auto withText = [](Promise p, const char* text) {
        p.printed = text;
        return p;
    };
    Promise noReceive, noSend, noPulse, dtrStuck;
    noReceive.receives = false;
    noSend.sends = false;
    noPulse.pulses = false;
    dtrStuck.pulses = false;
    dtrStuck.dtrLeftHigh = true;
    // Two calls have the default promise besides the close: clearing the error state in set-up and
    // the status query before a pulse may fail without the caller noticing.
    const std::vector<FailingCall> rules = {
        {Phase::Construct, "CreateFileA(COM5)", unopened},
        {Phase::Construct, "GetCommState", notSerial},
        {Phase::Construct, "SetCommState",
         withText(unconfigured, "ALERT: Could not set Serial Port parameters")},
        {Phase::Construct, "ClearCommError", {}},
        // Without a status nothing is read; the queue stays as it was.
        {Phase::Receive, "ClearCommError", noReceive},
        {Phase::Receive, "ReadFile(40)", noReceive},
        {Phase::Send, "WriteFile(24)", noSend},
        {Phase::Pulse, "ClearCommError", {}},
        {Phase::Pulse, "GetCommState", noPulse},
        {Phase::Pulse, kRaise, noPulse},
        {Phase::Pulse, kDrop, dtrStuck},
        // The handle is gone even when closing reports an error.
        {Phase::Destroy, "CloseHandle", {}},
    };

    commfake::reset();
    const Session clean = run();
    std::vector<std::pair<Phase, std::string>> failable;
    for (std::size_t i = 0, phase = 0; i < commfake::log().size(); ++i) {
        // The phase ends are running totals, so a record belongs to the first phase whose end is
        // above its index. With 5 records from set-up, indexes 0 to 4 are Construct and index 5
        // moves on to Receive. A loop rather than a single step passes over a phase that logged
        // nothing.
        while (i >= clean.phaseEnds[phase]) {
            ++phase;
        }
        const commfake::Record& r = commfake::log()[i];
        if (commfake::canFail(r.call)) {
            failable.emplace_back(static_cast<Phase>(phase), r.text);
        }
    }
    // A comm call added to or removed from the class stops the test here until the rules say what
    // its failure means.
    ASSERT_EQ(failable.size(), rules.size());

    // One pass more than there are calls: the session where nothing fails.
    for (std::size_t n = 1; n <= failable.size() + 1; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) +
                     (n <= failable.size() ? " fails: " + failable[n - 1].second : " none fails"));
        Promise want;
        if (n <= failable.size()) {
            const auto rule = std::find_if(rules.begin(), rules.end(), [&](const FailingCall& f) {
                return f.phase == failable[n - 1].first && f.call == failable[n - 1].second;
            });
            // Must be fatal, as the next line would otherwise dereference the end iterator.
            ASSERT_NE(rule, rules.end());
            want = rule->promise;
        }
        commfake::reset();
        commfake::failNthCall(n, kPassingFault);
        const Session s = run();

        EXPECT_EQ(s.printed, want.printed);
        EXPECT_EQ(s.attached, want.attached);
        EXPECT_EQ(s.received, want.receives ? static_cast<int>(queued.size()) : -1);
        // Bytes read and bytes left together are the queue, in order, none twice.
        EXPECT_EQ(s.receivedBytes + commfake::device().input, queued);
        EXPECT_EQ(s.sent, want.sends);
        const std::string& out = commfake::device().output;
        // After a failed send some bytes may have gone out, but they must be an unbroken beginning
        // of the data.
        EXPECT_EQ(out, want.sends ? data : data.substr(0, out.size()));
        EXPECT_EQ(s.pulsed, want.pulses);
        EXPECT_EQ(commfake::device().dtr, want.dtrLeftHigh);

        // Closed exactly once if it was opened, and nothing touches the handle afterwards.
        EXPECT_FALSE(commfake::device().open);
        const auto texts = commfake::logText();
        const auto closed = std::find(texts.begin(), texts.end(), "CloseHandle");
        EXPECT_EQ(closed != texts.end(), want.opened);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "CloseHandle"), want.opened ? 1 : 0);
        if (closed != texts.end() && want.closedAtSetUp) {
            // An index below the first phase end means that the close happened inside the
            // constructor.
            EXPECT_LT(closed - texts.begin(), static_cast<std::ptrdiff_t>(s.phaseEnds[0]));
        } else if (closed != texts.end()) {
            // In the other sessions the close has to be the very last record.
            EXPECT_EQ(closed + 1, texts.end());
        }
    }
}

// The second open fails while the first object lives, and succeeds once it is destroyed. The ports
// made in the expressions are temporaries that end with their statement, so neither holds the
// device afterwards.
TEST_F(SerialPortTest, DestroyedPortCanBeOpenedAgain) {
    auto first = attached();
    std::string printed;
    // The device is exclusive while the first object holds it.
    EXPECT_FALSE(open("COM5", &printed)->isAttached());
    EXPECT_EQ(printed, "ERROR!!!");
    first.reset();
    EXPECT_TRUE(open("COM5", &printed)->isAttached());
    EXPECT_EQ(printed, "");
}

TEST_F(SerialPortTest, CallsAfterSetUpStoreNoStatusInTheObject) {
    // A reading and a writing thread may call at once: what their status queries store must
    // not be memory the two share.
    auto port = attached();
    // The fake notes two addresses for each status query. Entries from set-up come before this
    // index and are left out, because set-up may store into the object.
    const std::size_t before = commfake::statusStores().size();
    commfake::device().input = pattern(3);
    char buffer[8];
    EXPECT_EQ(port->receive(buffer, sizeof buffer), 3);
    // Forces the status query inside send(), which is made only after a failed write.
    commfake::script(Call::WriteFile, Outcome::failure(kPassingFault));
    EXPECT_FALSE(port->send("abc", 3));
    port->pulseDtr(1);
    const auto& stores = commfake::statusStores();
    // One query each from the receive, the failed write and the pulse. Without this count the loop
    // below could pass by checking nothing.
    ASSERT_EQ(stores.size() - before, 3u);
    const auto first = reinterpret_cast<std::uintptr_t>(port.get());
    // The addresses are compared as integers, since ordering pointers to unrelated objects has no
    // specified result. The object covers the range from first up to, but not including, last.
    const auto last = first + sizeof(SerialPort);
    for (std::size_t i = before; i < stores.size(); ++i) {
        for (const void* at : {stores[i].first, stores[i].second}) {
            const auto address = reinterpret_cast<std::uintptr_t>(at);
            EXPECT_FALSE(address >= first && address < last) << "call " << i - before;
        }
    }
}

// Set-up's messages in a sink the program chose, each on a line of its own when asked.
struct SinkCase {
    const char* label;
    std::optional<Call> failing;
    DWORD error;
    // Asks for a newline after each message. One that already ends in a newline gets no second,
    // which is why the two "missing" rows expect the same text.
    bool endLines;
    std::string printed;
};

TEST_F(SerialPortTest, SetUpMessagesGoWhereTheProgramSendsThem) {
    const std::vector<SinkCase> cases = {
        {"missing, as given", Call::CreateFileA, ERROR_FILE_NOT_FOUND, false,
         "ERROR: Handle was not attached. Reason: COM5 not available.\n"},
        {"missing, lines ended", Call::CreateFileA, ERROR_FILE_NOT_FOUND, true,
         "ERROR: Handle was not attached. Reason: COM5 not available.\n"},
        {"held, as given", Call::CreateFileA, ERROR_SHARING_VIOLATION, false, "ERROR!!!"},
        {"held, lines ended", Call::CreateFileA, ERROR_SHARING_VIOLATION, true, "ERROR!!!\n"},
        {"not serial, lines ended", Call::GetCommState, ERROR_INVALID_FUNCTION, true,
         "failed to get current serial parameters!\n"},
        {"refused, lines ended", Call::SetCommState, ERROR_INVALID_PARAMETER, true,
         "ALERT: Could not set Serial Port parameters\n"},
        {"configured", std::nullopt, 0, true, ""},
    };
    for (const SinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        if (c.failing) {
            commfake::script(*c.failing, Outcome::failure(c.error));
        }
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        SerialPortOptions options;
        options.messages = sink;
        options.endMessageLines = c.endLines;
        // Stdout is captured although nothing is expected there: the check after it proves that
        // the messages went to the sink instead of to both.
        testing::internal::CaptureStdout();
        { const SerialPort port("COM5", options); }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Besides going back to the start, this is the repositioning that C requires between
        // writing to a stream and reading from it.
        std::rewind(sink);
        char text[256] = {};
        // The length comes from fread and not from a terminator, so a stray zero byte in the
        // output would show in the comparison.
        const std::size_t n = std::fread(text, 1, sizeof text - 1, sink);
        std::fclose(sink);
        EXPECT_EQ(std::string(text, n), c.printed);
    }
}

// A stop request cuts the settle and a DTR pulse short; DTR is dropped all the same.
enum class StopAt { Never, Settle, Pulse };

// When the stop is requested and what must follow. A stop during the settle still leaves the port
// attached.
struct StopCase {
    const char* label;
    StopAt stopAt;  // requested before the port is made, or before the pulse
    std::uint32_t pulseMs;
    bool attached;
    bool pulsed;
    DWORD slept;  // milliseconds of Sleep in all
};

// The settle is 2000 ms, so a 300 ms pulse makes 2300. A stop before the settle leaves 0, and its
// pulse fails too because the request is still standing. A stop before the pulse leaves the 2000
// of the settle and none of the 8000.
TEST_F(SerialPortTest, StopRequestEndsTheSettleAndThePulse) {
    const std::vector<StopCase> cases = {
        {"no stop", StopAt::Never, 0, true, true, 2000},
        {"no stop, pulse", StopAt::Never, 300, true, true, 2300},
        {"stop before the settle", StopAt::Settle, 0, true, false, 0},
        {"stop before the pulse", StopAt::Pulse, 8000, true, false, 2000},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        // Declared before the port, and so destroyed after it; the options carry only a pointer to
        // this flag.
        std::atomic<bool> stop{c.stopAt == StopAt::Settle};
        SerialPortOptions options;
        options.stop = &stop;
        testing::internal::CaptureStdout();
        SerialPort port("COM5", options);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(port.isAttached(), c.attached);
        if (c.stopAt == StopAt::Pulse) {
            stop = true;
        }
        const bool pulsed = port.pulseDtr(c.pulseMs);
        EXPECT_EQ(pulsed, c.pulsed);
        // Holds in each row, also when the pulse was cut short and reported as failed.
        EXPECT_FALSE(commfake::device().dtr);
        DWORD slept = 0;
        for (const commfake::Record& r : commfake::log()) {
            if (r.call == Call::Sleep) {
                // Short slices, so the request is seen within a few milliseconds.
                EXPECT_LE(r.args.at(0), 20u);
                // The total is compared and not the number of calls, because with a stop flag the
                // wait is made in slices: 2000 ms in slices of at most 20 takes at least 100 of
                // them. Without a flag a pulse is a single Sleep.
                slept += r.args.at(0);
            }
        }
        EXPECT_EQ(slept, c.slept);
    }
}

// What the device holds or has met before the wait, what the wait must answer, and what the
// following receive() must return.
struct WaitCase {
    const char* label;
    std::size_t queued;
    std::optional<DWORD> gone;  // the status query finds the device gone with this error first
    bool ready;
    int received;
};

// A lost device counts as ready. A caller that waits and then receives thus gets its -1 and learns
// of the loss, instead of waiting again and again for bytes that cannot come.
TEST_F(SerialPortTest, WaitForInputSaysWhenThereIsSomethingForReceive) {
    const std::vector<WaitCase> cases = {
        {"nothing queued", 0, std::nullopt, false, -1},
        {"bytes queued", 5, std::nullopt, true, 5},
        {"device gone", 0, ERROR_DEVICE_REMOVED, true, -1},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        auto port = attached();
        commfake::device().input = pattern(c.queued);
        char buffer[16];
        if (c.gone) {
            commfake::script(Call::ClearCommError, Outcome::failure(*c.gone));
            // The loss has to be found by an operation first; the wait then answers from what the
            // port already knows.
            EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
        }
        EXPECT_EQ(port->waitForInput(50), c.ready);
        // Getting all 5 bytes here shows that the wait took none of them.
        EXPECT_EQ(port->receive(buffer, sizeof buffer), c.received);
        EXPECT_EQ(port->isAttached(), !c.gone);
    }
}

// Stands for standard input in the waits below; the fake only tells whether one was given.
SerialPort::OtherInput someOtherInput() {
#ifdef _WIN32
    // On Windows the value is a pointer, so the address of a static object serves as one that is
    // not null and stays valid for the whole run.
    static char token;
    return &token;
#else
    return 0;
#endif
}

// State of both inputs before the wait, and which of the two must be reported as ready.
struct WaitBothCase {
    const char* label;
    std::size_t queued;
    bool otherReady;
    bool watchOther;
    std::optional<DWORD> failure;  // the wait fails with this error (a signal, a gone device)
    bool gone;                     // the device was found gone before the wait
    bool port;
    bool other;
    bool asked;  // the wait reached the comm layer
};

// Both can be ready at once. A failed wait reports neither, even with bytes queued and the other
// input ready. A device already known to be gone is reported as the port being ready without a
// comm call, so the other input stays false although it is ready.
TEST_F(SerialPortTest, WaitForInputOrOtherSaysWhichIsReady) {
    const std::vector<WaitBothCase> cases = {
        {"nothing ready", 0, false, true, std::nullopt, false, false, false, true},
        {"bytes queued", 3, false, true, std::nullopt, false, true, false, true},
        {"the other ready", 0, true, true, std::nullopt, false, false, true, true},
        {"both ready", 3, true, true, std::nullopt, false, true, true, true},
        {"the other ready but not watched", 0, true, false, std::nullopt, false, false, false,
         true},
        {"the wait fails", 3, true, true, ERROR_GEN_FAILURE, false, false, false, true},
        {"device gone before", 0, true, true, std::nullopt, true, true, false, false},
    };
    for (const WaitBothCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        auto port = attached();
        commfake::device().input = pattern(c.queued);
        commfake::device().otherReady = c.otherReady;
        char buffer[16];
        if (c.gone) {
            commfake::script(Call::ClearCommError, Outcome::failure(ERROR_DEVICE_REMOVED));
            EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
        }
        if (c.failure) {
            commfake::script(Call::WaitForInputOrOther, Outcome::failure(*c.failure));
        }
        // Passing NO_OTHER_INPUT must keep the other input out of the answer even when it is
        // ready, as the "not watched" row checks.
        const SerialPort::OtherInput other =
            c.watchOther ? someOtherInput() : SerialPort::NO_OTHER_INPUT;
        const SerialPort::InputReady ready = port->waitForInput(40, other);
        EXPECT_EQ(ready.port, c.port);
        EXPECT_EQ(ready.other, c.other);
        const std::vector<std::string> asked = commfake::logText(Call::WaitForInputOrOther);
        if (c.asked) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], "WaitForInputOrOther(40)");
            // The wait is the last call made so far, so its record is at the back of the log. Its
            // second argument tells whether another input was passed on.
            const commfake::Record& r = commfake::log().back();
            EXPECT_EQ(r.args.at(1), c.watchOther ? 1u : 0u);
        } else {
            EXPECT_TRUE(asked.empty());
        }
        // The wait itself never marks the device gone or reads anything.
        EXPECT_EQ(port->isAttached(), !c.gone);
        EXPECT_EQ(commfake::device().input.size(), c.queued);
    }
}

}  // namespace

// The kind lastError() gives after set-up and after one call, for every way they end.
using Error = SerialPort::Error;

// Two failures can be scripted per row, one for set-up and one for the operation after it, with
// the kind expected after each.
struct KindCase {
    const char* label;
    std::optional<Call> setUpFailing;  // set-up's call that fails, with setUpError
    DWORD setUpError;
    Error afterSetUp;
    Op op;
    std::size_t queued;
    // Used by receive() alone; sending takes a fixed 4 bytes and the pulse a fixed 30 ms.
    std::uint32_t room;
    std::optional<Call> failing;  // the call's own step that fails, with error
    DWORD error;
    bool stop = false;  // a stop is requested before the call
    // Rows whose operation succeeds leave this and the stop flag out.
    Error afterCall = Error::NoError;
};

// The kind describes the latest call, so a success replaces what set-up left: after refused
// settings a working receive() gives NoError. A lost device is reported as DeviceGone whether a
// read, a write or a status query found it, and a port without a handle turns its set-up kind into
// NotOpen on the next call.
TEST_F(SerialPortTest, ErrorKindTellsEachOutcomeApart) {
    const DWORD gone = ERROR_DEVICE_NOT_CONNECTED;
    const auto none = std::nullopt;
    const std::vector<KindCase> cases = {
        {"received", none, 0, Error::NoError, Op::Receive, 6, 64, none, 0},
        {"nothing queued", none, 0, Error::NoError, Op::Receive, 0, 64, none, 0, false,
         Error::NothingQueued},
        {"no room", none, 0, Error::NoError, Op::Receive, 6, 0, none, 0, false,
         Error::NothingQueued},
        {"status query fails", none, 0, Error::NoError, Op::Receive, 6, 64, Call::ClearCommError,
         kPassingFault, false, Error::ReadFailed},
        {"read fails", none, 0, Error::NoError, Op::Receive, 6, 64, Call::ReadFile, kPassingFault,
         false, Error::ReadFailed},
        {"read finds the device gone", none, 0, Error::NoError, Op::Receive, 6, 64, Call::ReadFile,
         gone, false, Error::DeviceGone},
        {"status query finds the device gone", none, 0, Error::NoError, Op::Receive, 0, 64,
         Call::ClearCommError, gone, false, Error::DeviceGone},
        {"sent", none, 0, Error::NoError, Op::Send, 0, 0, none, 0},
        {"write fails", none, 0, Error::NoError, Op::Send, 0, 0, Call::WriteFile, kPassingFault,
         false, Error::WriteFailed},
        {"write finds the device gone", none, 0, Error::NoError, Op::Send, 0, 0, Call::WriteFile,
         gone, false, Error::DeviceGone},
        {"pulsed", none, 0, Error::NoError, Op::Pulse, 0, 0, none, 0},
        {"pulse refused", none, 0, Error::NoError, Op::Pulse, 0, 0, Call::EscapeCommFunction,
         kPassingFault, false, Error::PulseFailed},
        {"pulse on no comm device", none, 0, Error::NoError, Op::Pulse, 0, 0, Call::GetCommState,
         kPassingFault, false, Error::PulseFailed},
        {"pulse stopped", none, 0, Error::NoError, Op::Pulse, 0, 0, none, 0, true, Error::Stopped},
        {"no such port", Call::CreateFileA, ERROR_FILE_NOT_FOUND, Error::NotFound, Op::Receive, 6,
         64, none, 0, false, Error::NotOpen},
        {"port held elsewhere", Call::CreateFileA, ERROR_SHARING_VIOLATION, Error::OpenFailed,
         Op::Send, 0, 0, none, 0, false, Error::NotOpen},
        {"no permission", Call::CreateFileA, ERROR_ACCESS_DENIED, Error::OpenFailed, Op::Pulse, 0,
         0, none, 0, false, Error::NotOpen},
        {"not a serial port", Call::GetCommState, ERROR_INVALID_FUNCTION, Error::NotSerialPort,
         Op::Receive, 6, 64, none, 0, false, Error::NotOpen},
        // Refused settings leave a serial device that talks at its own.
        {"settings refused", Call::SetCommState, ERROR_INVALID_PARAMETER, Error::SettingsRefused,
         Op::Receive, 6, 64, none, 0},
    };
    const std::string data = pattern(8);
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.label);
        commfake::reset();
        if (c.setUpFailing) {
            commfake::script(*c.setUpFailing, Outcome::failure(c.setUpError));
        }
        std::atomic<bool> stop{false};
        SerialPortOptions options;
        options.stop = &stop;
        // The messages are sent to stderr and captured there, so that the failing set-ups do not
        // clutter the test output.
        options.messages = stderr;
        testing::internal::CaptureStderr();
        SerialPort port("COM5", options);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(port.lastError(), c.afterSetUp);

        commfake::device().input = data.substr(0, c.queued);
        // Scripted only after set-up, which calls some of the same functions and would otherwise
        // use up the failure meant for the operation.
        if (c.failing) {
            commfake::script(*c.failing, Outcome::failure(c.error));
        }
        // Set after construction, so the settle runs in full and only the operation sees the
        // request.
        stop = c.stop;
        char buffer[64];
        bool done = false;
        switch (c.op) {
            case Op::Receive:
                // An empty queue gives -1, so a count above zero is what marks success here.
                done = port.receive(buffer, c.room) > 0;
                break;
            case Op::Send:
                done = port.send(data.data(), 4);
                break;
            case Op::Pulse:
                done = port.pulseDtr(30);
                break;
        }
        EXPECT_EQ(port.lastError(), c.afterCall);
        // Every kind but NoError comes with the call's failure result.
        EXPECT_EQ(done, c.afterCall == Error::NoError);
        // The kind must stay DeviceGone on repeated calls, where a port without a handle would say
        // NotOpen.
        if (c.afterCall == Error::DeviceGone) {
            // Lost for good: the next call of any kind says so without asking the device.
            EXPECT_EQ(port.receive(buffer, sizeof buffer), -1);
            EXPECT_EQ(port.lastError(), Error::DeviceGone);
            EXPECT_FALSE(port.send(data.data(), 4));
            EXPECT_EQ(port.lastError(), Error::DeviceGone);
        } else if (c.afterCall != Error::NotOpen && c.afterCall != Error::NoError) {
            // A failure that leaves the device there: the next call that works clears the kind.
            commfake::device().input = data;
            // Also reached by the "pulse stopped" row with the stop flag still set, so a standing
            // request must not keep receive() from working. Rows ending in NotOpen are left out,
            // as no later call on them can succeed.
            ASSERT_GT(port.receive(buffer, sizeof buffer), 0);
            EXPECT_EQ(port.lastError(), Error::NoError);
        }
    }
}

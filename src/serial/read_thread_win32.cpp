// The Windows wait and reads of the receive thread: overlapped reads of what is queued, or of the
// next byte within the receive time-out, and an event that pause, resume, restart and stop set.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "serial/read_thread_state.h"
#include "serial/serial_port.h"
#include "serial/unique_handle.h"

namespace brandwick {

namespace {

// A read for more bytes than have come ends this long after the last one. Reads ask only for what
// is queued, or for one byte (ReadSize), so this bounds a driver that queues late; it is no wait.
constexpr DWORD kIntervalMs = 2;
// The same bound as on POSIX: 4 ms a byte plus 20 ms.
constexpr DWORD kWriteMsPerByte = 4;
constexpr DWORD kWriteMsConstant = 20;
// A read the system aborts this many times in a row, with nothing read and not by us, is a
// port that has gone.
constexpr int kAbortsMeaningGone = 3;

}  // namespace

struct ReceiveWait {
    HANDLE handle = INVALID_HANDLE_VALUE;
    UniqueHandle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto-reset
    UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};   // the read's completion
    // Checking the queue clears the driver's error flags: kept for the port's ReadErrors.
    std::atomic<uint32_t> lineErrors{0};

    // Loop only.
    uint32_t timeoutSet = 0;       // the receive time-out the port was last given; 0: none yet
    std::vector<uint8_t> pending;  // read while a pause began, delivered after it
    std::vector<uint8_t> buffer = std::vector<uint8_t>(256);
    int aborts = 0;  // reads the system aborted in a row
};

void ReceiveWaitDelete::operator()(ReceiveWait* wait) const {
    delete wait;
}

ReceiveWaitPtr MakeReceiveWait(NativeDevice device, uint32_t& error) {
    ReceiveWaitPtr wait(new ReceiveWait);
    wait->handle = reinterpret_cast<HANDLE>(device);
    if (!wait->wake.Valid() || !wait->done.Valid()) {
        error = ::GetLastError();
        return nullptr;
    }
    return wait;
}

void WakeReceiveWait(ReceiveWait& wait) {
    ::SetEvent(wait.wake.Get());
}

uint32_t TakeWaitLineErrors(ReceiveWait& wait) {
    return wait.lineErrors.exchange(0);
}

namespace {

// A read ends with its bytes, or when the receive time-out has run from its start with nothing
// come. MAXDWORD intervals with a total time-out, the usual "return at once" setting, leave an
// overlapped read on wine's serial ports never ending.
void SetTimeouts(ReceiveWait& wait, uint32_t ms) {
    if (ms == 0) {
        ms = 1;  // 0 would wait for the first byte without end
    }
    if (ms == wait.timeoutSet) {
        return;
    }
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = kIntervalMs;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteMsConstant;
    if (::SetCommTimeouts(wait.handle, &t)) {
        wait.timeoutSet = ms;
    }
}

// What is queued already, else one byte: a read for more than has come would end only after
// the interval, 2 ms later at each reply, which adds up over a write's thousand requests.
DWORD ReadSize(ReceiveWait& wait) {
    COMSTAT status{};
    DWORD errors = 0;
    if (::ClearCommError(wait.handle, &errors, &status) == 0) {
        return 1;
    }
    wait.lineErrors.fetch_or(errors);
    if (status.cbInQue == 0) {
        return 1;
    }
    return static_cast<DWORD>(std::min<size_t>(status.cbInQue, wait.buffer.size()));
}

// One overlapped read into the wait's buffer, ended early when the wake-up is set.
struct ReadOutcome {
    DWORD got = 0;
    bool ok = false;
    DWORD error = 0;
    bool woken = false;  // pause, resume, restart or stop ended it
};

ReadOutcome ReadOnce(ReceiveWait& wait, uint32_t timeoutMs) {
    SetTimeouts(wait, timeoutMs);
    OVERLAPPED ov{};
    ov.hEvent = wait.done.Get();
    ::ResetEvent(ov.hEvent);
    ReadOutcome r;
    r.ok = ::ReadFile(wait.handle, wait.buffer.data(), ReadSize(wait), &r.got, &ov) != 0;
    r.error = r.ok ? 0 : ::GetLastError();
    if (!r.ok && r.error == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {wait.wake.Get(), ov.hEvent};
        r.woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
        if (r.woken) {
            ::CancelIoEx(wait.handle, &ov);
        }
        // The buffer belongs to the system until the read has ended, cancelled or not.
        r.ok = ::GetOverlappedResult(wait.handle, &ov, &r.got, TRUE) != 0;
        r.error = r.ok ? 0 : ::GetLastError();
    }
    return r;
}

// One byte at a time; what is left when a pause begins waits for its end. False when the loop
// is to end.
bool DeliverBytes(ReceiveLoop& loop, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (loop.Stopped()) {
            return false;
        }
        if (loop.Paused()) {
            std::vector<uint8_t>& pending = loop.Wait().pending;
            pending.insert(pending.end(), bytes + i, bytes + count);
            return true;
        }
        if (!loop.DeliverByte(bytes[i])) {
            return false;
        }
    }
    return true;
}

// What a read brought: bytes, silence, or the end of the device. False when the loop is to end.
bool TakeRead(ReceiveLoop& loop, const ReadOutcome& r, uint64_t restartsBefore) {
    ReceiveWait& wait = loop.Wait();
    // Pause, resume, restart or stop: what came before goes on, then the loop goes round.
    if (r.woken) {
        return DeliverBytes(loop, wait.buffer.data(), r.got);
    }
    // A read that timed out ends in success with nothing on Windows, and with ERROR_TIMEOUT and
    // nothing on wine: both are silence.
    if (!r.ok && r.error != ERROR_TIMEOUT) {
        if (r.error == ERROR_OPERATION_ABORTED && r.got == 0 &&
            ++wait.aborts < kAbortsMeaningGone) {
            return true;
        }
        return DeliverBytes(loop, wait.buffer.data(), r.got) && loop.DeliverVanished();
    }
    wait.aborts = 0;
    if (r.got == 0) {
        return loop.DeliverSilence(restartsBefore);
    }
    return DeliverBytes(loop, wait.buffer.data(), r.got);
}

}  // namespace

void RunReceiveLoop(ReceiveLoop& loop) {
    // Above the window thread's priority; no matter if the system does not allow it.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    ReceiveWait& wait = loop.Wait();
    while (!loop.Stopped()) {
        if (loop.Paused()) {
            ::WaitForSingleObject(wait.wake.Get(), INFINITE);
            continue;
        }
        bool goOn = true;
        const uint64_t restartsBefore = loop.Restarts();
        if (!wait.pending.empty()) {
            const std::vector<uint8_t> bytes = std::move(wait.pending);
            wait.pending.clear();
            goOn = DeliverBytes(loop, bytes.data(), bytes.size());
        } else if (loop.Vanished()) {
            // A device that has gone is no longer read; the wait keeps the rhythm of a silent
            // line so that clear events still come.
            const DWORD ms = loop.Port().TimeReceiveByte();
            if (::WaitForSingleObject(wait.wake.Get(), ms) == WAIT_TIMEOUT) {
                goOn = loop.DeliverSilence(restartsBefore);
            }
        } else {
            goOn = TakeRead(loop, ReadOnce(wait, loop.Port().TimeReceiveByte()), restartsBefore);
        }
        if (!goOn) {
            return;
        }
    }
}

}  // namespace brandwick

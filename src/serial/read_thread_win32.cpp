#include "serial/read_thread_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "serial/receive_delivery.h"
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

struct ReceiveThread::State : ReceiveDelivery {
    State(SerialPort& p, HANDLE h)
        : ReceiveDelivery(p),
          handle(h),
          wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    // The loop uses port and handle only while it holds ioMutex and has seen `stopped` false;
    // Stop sets `stopped` first and then takes ioMutex once, so afterwards neither is touched.
    const HANDLE handle;
    std::mutex ioMutex;
    UniqueHandle wake;  // auto-reset: pause, resume, restart and stop interrupt the read
    UniqueHandle done;  // the overlapped read's completion
    std::atomic<bool> paused{true};
    // Counts the restarts asked for by requests; a read that saw it change counts for nothing.
    std::atomic<uint64_t> restarts{0};
    // Checking the queue clears the driver's error flags: kept for the port's ReadErrors.
    std::atomic<uint32_t> lineErrors{0};

    // Loop only.
    bool vanished = false;
    uint32_t timeoutSet = 0;       // the receive time-out the port was last given; 0: none yet
    std::vector<uint8_t> pending;  // read while a pause began, delivered after it

    void Wake() { ::SetEvent(wake.Get()); }
};

namespace {

using StatePtr = std::shared_ptr<ReceiveThread::State>;

// A read ends with its bytes, or when the receive time-out has run from its start with nothing
// come. MAXDWORD intervals with a total time-out, the usual "return at once"
// setting, leave an overlapped read on wine's serial ports never ending.
void SetTimeouts(ReceiveThread::State& st) {
    uint32_t ms = st.port->TimeReceiveByte();
    if (ms == 0) {
        ms = 1;  // 0 would wait for the first byte without end
    }
    if (ms == st.timeoutSet) {
        return;
    }
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = kIntervalMs;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteMsConstant;
    if (::SetCommTimeouts(st.handle, &t)) {
        st.timeoutSet = ms;
    }
}

// What is queued already, else one byte: a read for more than has come would end only after
// the interval, 2 ms later at each reply, which adds up over a write's thousand requests.
DWORD ReadSize(ReceiveThread::State& st, size_t capacity) {
    COMSTAT status{};
    DWORD errors = 0;
    if (::ClearCommError(st.handle, &errors, &status) == 0) {
        return 1;
    }
    st.lineErrors.fetch_or(errors);
    if (status.cbInQue == 0) {
        return 1;
    }
    return static_cast<DWORD>(std::min<size_t>(status.cbInQue, capacity));
}

void RunLoop(const StatePtr& st, const std::shared_ptr<ThreadHandover>& handover) {
    // Above the window thread's priority; no matter if the system does not allow it.
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    std::unique_lock<std::mutex> io(st->ioMutex);
    // Releases the handle lock for the hand-over; false when the loop is to end.
    auto deliver = [&] {
        io.unlock();
        if (handover) {
            Deliver(st, *handover);
        }
        io.lock();
        return !st->stopped.load();
    };
    // One byte at a time; what is left when a pause begins waits for its end. False when the
    // loop is to end.
    auto deliverBytes = [&](const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (st->stopped.load()) {
                return false;
            }
            if (st->paused.load()) {
                st->pending.insert(st->pending.end(), bytes + i, bytes + count);
                return true;
            }
            st->kind = ReceiveThread::State::Kind::Byte;
            st->byte = bytes[i];
            if (!deliver()) {
                return false;
            }
        }
        return true;
    };
    // The receive time-out ran out with nothing come: a clear event when one is asked for.
    auto silence = [&](uint64_t restartsBefore) {
        if (st->paused.load() || !st->port->PutClearEvents()) {
            return true;
        }
        // The request was written while this read ran: its silence starts now.
        if (st->restarts.load() != restartsBefore) {
            return true;
        }
        st->port->SetPutClearEvents(false);
        st->kind = ReceiveThread::State::Kind::Silence;
        return deliver();
    };
    // The device has gone: tell the window thread once, at once.
    auto vanish = [&] {
        if (st->vanished) {
            return true;
        }
        st->vanished = true;
        st->kind = ReceiveThread::State::Kind::LineGone;
        return deliver();
    };

    std::vector<uint8_t> buffer(256);
    int aborts = 0;
    while (!st->stopped.load()) {
        if (st->paused.load()) {
            ::WaitForSingleObject(st->wake.Get(), INFINITE);
            continue;
        }
        if (!st->pending.empty()) {
            const std::vector<uint8_t> bytes = std::move(st->pending);
            st->pending.clear();
            if (!deliverBytes(bytes.data(), bytes.size())) {
                break;
            }
            continue;
        }
        const uint64_t restartsBefore = st->restarts.load();
        // A device that has gone is no longer read; the wait keeps the rhythm of a silent line
        // so that clear events still come.
        if (st->vanished) {
            const DWORD r = ::WaitForSingleObject(st->wake.Get(), st->port->TimeReceiveByte());
            if (r == WAIT_TIMEOUT && !silence(restartsBefore)) {
                break;
            }
            continue;
        }

        SetTimeouts(*st);
        OVERLAPPED ov{};
        ov.hEvent = st->done.Get();
        ::ResetEvent(ov.hEvent);
        DWORD got = 0;
        bool ok =
            ::ReadFile(st->handle, buffer.data(), ReadSize(*st, buffer.size()), &got, &ov) != 0;
        DWORD error = ok ? 0 : ::GetLastError();
        bool woken = false;
        if (!ok && error == ERROR_IO_PENDING) {
            const HANDLE waits[2] = {st->wake.Get(), ov.hEvent};
            woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
            if (woken) {
                ::CancelIoEx(st->handle, &ov);
            }
            // The buffer belongs to the system until the read has ended, cancelled or not.
            ok = ::GetOverlappedResult(st->handle, &ov, &got, TRUE) != 0;
            error = ok ? 0 : ::GetLastError();
        }
        // Pause, resume, restart or stop: what came before goes on, then the loop goes round.
        if (woken) {
            if (!deliverBytes(buffer.data(), got)) {
                break;
            }
            continue;
        }
        // A read that timed out ends in success with nothing on Windows, and with
        // ERROR_TIMEOUT and nothing on wine: both are silence.
        if (!ok && error != ERROR_TIMEOUT) {
            if (error == ERROR_OPERATION_ABORTED && got == 0 && ++aborts < kAbortsMeaningGone) {
                continue;
            }
            if (!deliverBytes(buffer.data(), got) || !vanish()) {
                break;
            }
            continue;
        }
        aborts = 0;
        if (got == 0) {
            if (!silence(restartsBefore)) {
                break;
            }
            continue;
        }
        if (!deliverBytes(buffer.data(), got)) {
            break;
        }
    }
}

}  // namespace

ReceiveThread::ReceiveThread(SerialPort& port, void* handle,
                             std::shared_ptr<ThreadHandover> handover)
    : state_(std::make_shared<State>(port, static_cast<HANDLE>(handle))),
      handover_(std::move(handover)) {
    // Without its events the thread could be neither paused nor stopped.
    if (state_->wake.Valid() && state_->done.Valid()) {
        thread_ = std::thread([st = state_, h = handover_] { RunLoop(st, h); });
    }
}

bool ReceiveThread::Running() const {
    return thread_.joinable();
}

ReceiveThread::~ReceiveThread() {
    Stop();
}

void ReceiveThread::SetPaused(bool paused) {
    if (state_->paused.exchange(paused) != paused) {
        state_->Wake();
    }
}

void ReceiveThread::RestartWait() {
    state_->restarts.fetch_add(1);
    state_->Wake();
}

uint32_t ReceiveThread::TakeLineErrors() {
    return state_->lineErrors.exchange(0);
}

bool ReceiveThread::Paused() const {
    return state_->paused.load();
}

void ReceiveThread::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    State& st = *state_;
    st.stopped.store(true);
    { std::lock_guard<std::mutex> lock(st.waitMutex); }
    st.waitCv.notify_all();
    st.Wake();
    {
        // Taken once the loop has left the port and its handle.
        std::lock_guard<std::mutex> lock(st.ioMutex);
    }
    // As on POSIX: joining is safe only when the hand-over wait can be given up.
    if (handover_ && !handover_->CanPost()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

}  // namespace brandwick

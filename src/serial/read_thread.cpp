#include "serial/read_thread.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <span>

#include "serial/line_errors.h"
#include "serial/posix_tty.h"
#include "serial/receive_delivery.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"

namespace brandwick {

struct ReceiveThread::State : ReceiveDelivery {
    State(SerialPort& p, int f)
        : ReceiveDelivery(p), fd(f), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // The loop uses port and fd only while it holds ioMutex and has seen `stopped` false; Stop
    // sets `stopped` first and then takes ioMutex once, so afterwards neither is touched.
    const int fd;
    std::mutex ioMutex;
    UniqueFd wake;  // eventfd: pause, resume and stop interrupt the wait
    std::atomic<bool> paused{true};
    // Counts the restarts asked for by requests; a wait that saw it change counts for nothing.
    std::atomic<uint64_t> restarts{0};

    // Loop only.
    LineErrorCounters counters;
    bool vanished = false;

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake.Get(), &one, sizeof one);
    }
    void DrainWake() {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake.Get(), &count, sizeof count);
    }
};

namespace {

using StatePtr = std::shared_ptr<ReceiveThread::State>;

int WaitMs(uint32_t ms) {
    return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void RunLoop(const StatePtr& st, const std::shared_ptr<ThreadHandover>& handover) {
    // Above the window thread's priority where the system allows it; no matter if it does not.
    const id_t tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, tid, nice - 1);
    }
    std::unique_lock<std::mutex> io(st->ioMutex);
    // Releases the descriptor lock for the hand-over; false when the loop is to end.
    auto deliver = [&] {
        io.unlock();
        if (handover) {
            Deliver(st, *handover);
        }
        io.lock();
        return !st->stopped.load();
    };

    // The device has gone: tell the window thread once, at once, rather than let it wait out
    // reply time-outs. False when the loop is to end.
    auto vanish = [&] {
        if (st->vanished) {
            return true;
        }
        st->vanished = true;
        st->kind = ReceiveThread::State::Kind::LineGone;
        return deliver();
    };
    while (!st->stopped.load()) {
        if (st->paused.load()) {
            pollfd p{st->wake.Get(), POLLIN, 0};
            ::poll(&p, 1, -1);
            st->DrainWake();
            continue;
        }

        // A device that has gone away is no longer polled; the wait keeps the rhythm of a silent
        // line so that clear events still come.
        pollfd fds[2] = {{st->wake.Get(), POLLIN, 0}, {st->fd, POLLIN, 0}};
        const nfds_t count = st->vanished ? 1 : 2;
        const uint64_t restartsBefore = st->restarts.load();
        const int r = ::poll(fds, count, WaitMs(st->port->TimeReceiveByte()));
        if (r < 0) {
            continue;  // EINTR: wait again
        }
        if (fds[0].revents != 0) {
            st->DrainWake();
            continue;  // pause, resume or stop
        }
        if (r == 0) {
            if (!st->paused.load() && st->port->PutClearEvents()) {
                // The request was written while this wait ran out: its silence starts now.
                if (st->restarts.load() != restartsBefore) {
                    continue;
                }
                st->port->SetPutClearEvents(false);
                st->kind = ReceiveThread::State::Kind::Silence;
                if (!deliver()) {
                    break;
                }
            }
            continue;
        }
        const short events = fds[1].revents;
        if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            if (!vanish()) {
                break;
            }
            continue;
        }
        if ((events & POLLIN) == 0) {
            continue;
        }

        // Line errors are counted so that the next read starts clean; the frame's check sum
        // catches the bytes they spoilt.
        TakeLineErrors(st->fd, st->counters);
        int queued = QueuedInput(st->fd);
        // Readable with nothing queued: let one read tell whether the device is gone.
        const bool probe = queued <= 0;
        if (probe) {
            queued = 1;
        }
        for (int i = 0; i < queued; ++i) {
            if (st->stopped.load() || st->paused.load()) {
                break;
            }
            uint8_t byte = 0;
            const ssize_t n = ::read(st->fd, &byte, 1);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;  // nothing there after all: this position of the batch is skipped
            }
            if (n != 1) {
                // Hang-up (0) or a device error such as EIO.
                if (!vanish()) {
                    return;
                }
                break;
            }
            st->kind = ReceiveThread::State::Kind::Byte;
            st->byte = byte;
            if (!deliver()) {
                return;
            }
        }
    }
}

}  // namespace

ReceiveThread::ReceiveThread(SerialPort& port, int fd, std::shared_ptr<ThreadHandover> handover)
    : state_(std::make_shared<State>(port, fd)), handover_(std::move(handover)) {
    // Without its wake-up the thread could be neither paused nor stopped.
    if (state_->wake.Valid()) {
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
        // Taken once the loop has left the port and its descriptor.
        std::lock_guard<std::mutex> lock(st.ioMutex);
    }
    // Joining is safe only when the hand-over wait can be given up; otherwise the thread may be
    // waiting for the window thread, which is here, and ends on its own after that hand-over.
    if (handover_ && !handover_->CanPost()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

}  // namespace brandwick

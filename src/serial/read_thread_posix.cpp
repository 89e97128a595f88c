// The POSIX wait and reads of the receive thread: poll() on the descriptor and an eventfd that
// pause, resume, restart and stop write to.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include "serial/line_errors.h"
#include "serial/posix_tty.h"
#include "serial/read_thread_state.h"
#include "serial/serial_port.h"
#include "serial/unique_fd.h"

namespace brandwick {

struct ReceiveWait {
    int fd = -1;
    UniqueFd wake;  // eventfd
    // Loop only.
    LineErrorCounters counters;

    void Drain() {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake.Get(), &count, sizeof count);
    }
};

void ReceiveWaitDelete::operator()(ReceiveWait* wait) const {
    delete wait;
}

ReceiveWaitPtr MakeReceiveWait(NativeDevice device, uint32_t& error) {
    ReceiveWaitPtr wait(new ReceiveWait);
    wait->fd = static_cast<int>(device);
    wait->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wait->wake.Valid()) {
        error = static_cast<uint32_t>(errno);
        return nullptr;
    }
    return wait;
}

void WakeReceiveWait(ReceiveWait& wait) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wait.wake.Get(), &one, sizeof one);
}

// The port reads the descriptor's counters itself (ReadErrors).
uint32_t TakeWaitLineErrors(ReceiveWait&) {
    return 0;
}

namespace {

int WaitMs(uint32_t ms) {
    return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Above the window thread's priority where the system allows it; no matter if it does not.
void RaisePriority() {
    const id_t tid = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, tid, nice - 1);
    }
}

// The bytes queued on a readable descriptor, one delivery each. False when the loop is to end.
bool ReadQueued(ReceiveLoop& loop) {
    ReceiveWait& wait = loop.Wait();
    // Line errors are counted so that the next read starts clean; the frame's check sum catches
    // the bytes they spoilt.
    TakeLineErrors(wait.fd, wait.counters);
    int queued = QueuedInput(wait.fd);
    // Readable with nothing queued: let one read tell whether the device is gone.
    if (queued <= 0) {
        queued = 1;
    }
    for (int i = 0; i < queued; ++i) {
        if (loop.Stopped() || loop.Paused()) {
            return true;
        }
        uint8_t byte = 0;
        const ssize_t n = ::read(wait.fd, &byte, 1);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;  // nothing there after all: this position of the batch is skipped
        }
        if (n != 1) {
            // Hang-up (0) or a device error such as EIO.
            return loop.DeliverVanished();
        }
        if (!loop.DeliverByte(byte)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void RunReceiveLoop(ReceiveLoop& loop) {
    RaisePriority();
    ReceiveWait& wait = loop.Wait();
    while (!loop.Stopped()) {
        if (loop.Paused()) {
            pollfd p{wait.wake.Get(), POLLIN, 0};
            ::poll(&p, 1, -1);
            wait.Drain();
            continue;
        }
        // A device that has gone away is no longer polled; the wait keeps the rhythm of a silent
        // line so that clear events still come.
        pollfd fds[2] = {{wait.wake.Get(), POLLIN, 0}, {wait.fd, POLLIN, 0}};
        const nfds_t count = loop.Vanished() ? 1 : 2;
        const uint64_t restartsBefore = loop.Restarts();
        const int r = ::poll(fds, count, WaitMs(loop.Port().TimeReceiveByte()));
        if (r < 0) {
            continue;  // EINTR: wait again
        }
        if (fds[0].revents != 0) {
            wait.Drain();
            continue;  // pause, resume, restart or stop
        }
        bool goOn = true;
        if (r == 0) {
            goOn = loop.DeliverSilence(restartsBefore);
        } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            goOn = loop.DeliverVanished();
        } else if ((fds[1].revents & POLLIN) != 0) {
            goOn = ReadQueued(loop);
        }
        if (!goOn) {
            return;
        }
    }
}

}  // namespace brandwick

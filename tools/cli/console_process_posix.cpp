#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console_process.h"
#include "runtime/stop_signal.h"

namespace brandwick::cli {

namespace {

// The signals reach the watcher thread through a socket pair: a handler may only write.
int gSignalSockets[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
pthread_t gMainThread;

void OnSignal(int signo) {
    const int saved = errno;
    if (!pthread_equal(pthread_self(), gMainThread)) {
        // Taken by another thread (the port's receive thread, the watcher): the main thread may
        // be the one blocked in a call that the signal must end.
        ::pthread_kill(gMainThread, signo);
        errno = saved;
        return;
    }
    NoteStopSignal();
    const char b = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(gSignalSockets[0], &b, 1);
    errno = saved;
}

// Once the run is told to stop, the main thread is kicked this often: whatever it then blocks in
// (the summary written to a pipe nobody reads) ends too, not only the call the signal found.
constexpr int kKickMs = 100;
constexpr int kKickSignal = SIGURG;  // ignored by default; used for nothing else here

void OnKick(int) {}

// Without SA_RESTART: a call blocked on output nobody takes (a full pipe, a stopped terminal)
// ends with EINTR instead of taking up its wait again.
void SetHandler(int signo, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(signo, &sa, nullptr);
}

void SetHandler(void (*handler)(int)) {
    for (const int signo : kSignals)
        SetHandler(signo, handler);
}

}  // namespace

void PrepareProcess() {
    // A reader that goes away is a failed write, handled where the output is written, not a
    // death in mid-write with the port's lock left behind.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool IsProgressTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

int TerminalColumns(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

SignalWatch::SignalWatch(EventLoop& loop, std::function<void()> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalSockets) != 0)
        return;
    gMainThread = ::pthread_self();
    SetHandler(kKickSignal, OnKick);
    watcher_ = std::thread([this] {
        bool stopping = false;
        for (;;) {
            pollfd p{gSignalSockets[1], POLLIN, 0};
            const int ready = ::poll(&p, 1, stopping ? kKickMs : -1);
            if (ready == 0)
                ::pthread_kill(gMainThread, kKickSignal);
            if (ready <= 0 && (ready == 0 || errno == EINTR))
                continue;
            char byte = 0;
            const ssize_t n = ready > 0 ? ::read(gSignalSockets[1], &byte, 1) : -1;
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || byte == 0)
                break;
            stopping = true;
            Deliver(byte == SIGHUP);
        }
    });
    SetHandler(OnSignal);
}

SignalWatch::~SignalWatch() {
    SetHandler(SIG_DFL);
    if (watcher_.joinable()) {
        const char stop = 0;  // no signal has number 0
        [[maybe_unused]] const ssize_t n = ::write(gSignalSockets[0], &stop, 1);
        watcher_.join();
    }
    SetHandler(kKickSignal, SIG_DFL);
    for (int& fd : gSignalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace brandwick::cli

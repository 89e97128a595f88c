#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console_process.h"

namespace brandwick::cli {

namespace {

// The signals reach the watcher thread through a socket pair: a handler may only write.
int gSignalSockets[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signo) {
    const int saved = errno;
    const char b = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(gSignalSockets[0], &b, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int signo : kSignals)
        ::sigaction(signo, &sa, nullptr);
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

SignalWatch::SignalWatch(EventLoop& loop, std::function<void()> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalSockets) != 0)
        return;
    watcher_ = std::thread([this] {
        char byte = 0;
        while (::read(gSignalSockets[1], &byte, 1) == 1 && byte != 0)
            Deliver(byte == SIGHUP);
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
    for (int& fd : gSignalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace brandwick::cli

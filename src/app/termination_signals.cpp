#include "app/termination_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace brandwick {

namespace {

// [0] is written by the handler, [1] read by the window thread.
int g_signalSockets[2] = {-1, -1};

void OnTerminationSignal(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0)
        return;
    ::fcntl(g_signalSockets[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_signalSockets[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP: the session or terminal that started the window went away.
    installed_ = ::sigaction(SIGTERM, &action, nullptr) == 0 &&
                 ::sigaction(SIGINT, &action, nullptr) == 0 &&
                 ::sigaction(SIGHUP, &action, nullptr) == 0;
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    for (int& fd : g_signalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::StopWatching() {
    notifier_.reset();
    onSignal_ = nullptr;
}

void TerminationSignals::Watch(std::function<void()> onSignal) {
    if (g_signalSockets[1] < 0)
        return;
    onSignal_ = std::move(onSignal);
    notifier_ = std::make_unique<QSocketNotifier>(g_signalSockets[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        bool taken = false;
        while (::read(g_signalSockets[1], bytes, sizeof bytes) > 0)
            taken = true;
        if (taken && onSignal_)
            onSignal_();
    });
}

}  // namespace brandwick

#include "app/termination_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "runtime/stop_signal.h"

namespace brandwick {

namespace {

// [0] is written by the handler, [1] read by the window thread.
int g_signalSockets[2] = {-1, -1};
pthread_t g_windowThread;

void OnTerminationSignal(int signo) {
    const int saved = errno;
    if (!pthread_equal(pthread_self(), g_windowThread)) {
        // Taken by one of Qt's threads or the port's: the window thread may be the one blocked
        // in a call that the signal must end.
        ::pthread_kill(g_windowThread, signo);
        errno = saved;
        return;
    }
    NoteStopSignal();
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
    g_windowThread = ::pthread_self();
    // A trace FIFO whose reader went away is a failed line, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a call blocked on a file nobody reads ends with EINTR instead of
    // taking up its wait again, and the window closes.
    action.sa_flags = 0;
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

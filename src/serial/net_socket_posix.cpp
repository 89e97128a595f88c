/*
 * Makes and serves a TCP connection with non-blocking sockets, so that poll, not the system's own
 * time-outs, enforces the caller's deadline. Connect resolves the host, tries its addresses in
 * turn and keeps the first descriptor that connects; Send, Receive, Queued and Wait then work on
 * it until Close or the next Connect. An eventfd created with the object sits beside the socket in
 * Wait's poll set, which lets Wake end a wait from another thread.
 */
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "serial/host_lookup.h"
#include "serial/net_socket.h"
#include "serial/unique_fd.h"

namespace brandwick {

namespace {

// Never negative, because poll would take that as no limit. Fractions are cut off, so 0.7 ms left
// counts as 0.
int MsUntil(NetSocket::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetSocket::Clock::now())
            .count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Connects one address before the deadline; the descriptor, or invalid with `error` set.
UniqueFd ConnectTo(const addrinfo& a, NetSocket::Clock::time_point deadline, int& error) {
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    if (::connect(fd.Get(), a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return UniqueFd();
        }
        pollfd p{fd.Get(), POLLOUT, 0};
        int r = 0;
        // A signal can interrupt the poll; the time left is worked out afresh on each pass, so
        // retries do not extend the deadline.
        do {
            r = ::poll(&p, 1, MsUntil(deadline));
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            error = ETIMEDOUT;
            return UniqueFd();
        }
        // poll also reports a failed connect as ready; only SO_ERROR tells success (0) from
        // failure.
        int soError = 0;
        socklen_t length = sizeof soError;
        if (r < 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0 ||
            soError != 0) {
            // The socket's own error counts first; errno is used when poll or getsockopt itself
            // failed.
            error = r < 0 ? errno : soError != 0 ? soError : errno;
            return UniqueFd();
        }
    }
    // Each request goes out at once, not held back to fill a segment.
    const int on = 1;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

PortOpenFailure ConnectFailure(int error) {
    PortOpenFailure f;
    f.systemError = error;
    switch (error) {
        case ECONNREFUSED:
            f.error = PortOpenError::Refused;
            break;
        case ETIMEDOUT:
            f.error = PortOpenError::NoAnswer;
            break;
        default:
            f.error = PortOpenError::Other;
            break;
    }
    return f;
}

}  // namespace

struct NetSocket::System {
    UniqueFd fd;
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

NetSocket::NetSocket() : system_(std::make_unique<System>()) {}

NetSocket::~NetSocket() = default;

bool NetSocket::Connect(const PortUrl& url, Clock::time_point deadline, PortOpenFailure& failure) {
    // The old connection is dropped first, so after a failed Connect the object is not connected.
    Close();
    if (!system_->wake.Valid()) {
        failure = ConnectFailure(EMFILE);
        return false;
    }
    const std::shared_ptr<HostLookup> resolved = LookUpHost(url, deadline);
    if (!resolved->Finished()) {
        failure = {};
        failure.error = PortOpenError::NoAnswer;
        failure.systemError = ETIMEDOUT;
        return false;
    }
    if (resolved->status != 0) {
        failure = {};
        failure.error = PortOpenError::UnknownHost;
        // EAI_SYSTEM means the reason is in errno, which was saved on the lookup's thread; this
        // thread's errno has nothing to do with it.
        failure.detail = resolved->status == EAI_SYSTEM
                             ? std::string(std::strerror(resolved->systemError))
                             : ::gai_strerror(resolved->status);
        return false;
    }
    // Only the addresses the named host has; the first that takes the connection.
    int error = ECONNREFUSED;
    for (const addrinfo* a = resolved->result; a != nullptr; a = a->ai_next) {
        UniqueFd fd = ConnectTo(*a, deadline, error);
        if (fd.Valid()) {
            system_->fd = std::move(fd);
            failure = {};
            return true;
        }
        // All addresses share one deadline, so a time-out ends the search, while a refusal moves
        // on to the next address. When none connects, the last error is the one reported.
        if (error == ETIMEDOUT)
            break;
    }
    failure = ConnectFailure(error);
    return false;
}

bool NetSocket::Connected() const {
    return system_->fd.Valid();
}

void NetSocket::Close() {
    system_->fd = UniqueFd();
}

bool NetSocket::Send(std::span<const uint8_t> bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        // May take only part of the bytes, hence the loop; after a false return some may already
        // have gone out. MSG_NOSIGNAL turns a broken connection into an error instead of a
        // SIGPIPE, which would end the process.
        const ssize_t n =
            ::send(system_->fd.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd p{system_->fd.Get(), POLLOUT, 0};
        // Only a time-out ends the sending here; after an error the next send reports what is
        // wrong. With the deadline already past, bytes that fit the system's buffer are still
        // sent, as send is tried first.
        if (::poll(&p, 1, MsUntil(deadline)) == 0)
            return false;
    }
    return true;
}

ptrdiff_t NetSocket::Receive(std::span<uint8_t> into) {
    for (;;) {
        // `into` must not be empty: recv would return 0, which is read below as the end of the
        // connection.
        const ssize_t n = ::recv(system_->fd.Get(), into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) {
            // Acknowledged at once, every time (the system forgets it): a server that sends the
            // purge's answer in a segment of its own would otherwise hold the reply back, Nagle
            // waiting for our delayed acknowledgement (40 ms a request with ser2net).
            const int on = 1;
            ::setsockopt(system_->fd.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return n;
        }
        if (n == 0)
            return -1;  // the server closed the connection
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

size_t NetSocket::Queued() const {
    int n = 0;
    if (!system_->fd.Valid() || ::ioctl(system_->fd.Get(), FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

NetSocket::Waited NetSocket::Wait(int timeoutMs, bool watchSocket) {
    pollfd fds[2] = {{system_->wake.Get(), POLLIN, 0}, {system_->fd.Get(), POLLIN, 0}};
    // The wake descriptor comes first so that a count of 1 leaves out just the socket.
    const nfds_t count = watchSocket && system_->fd.Valid() ? 2 : 1;
    const int r = ::poll(fds, count, timeoutMs);
    if (r < 0)
        return Waited::Woken;  // EINTR: the caller waits again
    if (r == 0)
        return Waited::TimedOut;
    // The wake wins when both are ready. Waiting bytes are not lost: poll reports them again on
    // the next Wait.
    if (fds[0].revents != 0) {
        uint64_t wakes = 0;
        // Reading resets the eventfd's counter to 0, so several Wakes before one Wait end only
        // that one.
        [[maybe_unused]] const ssize_t n = ::read(system_->wake.Get(), &wakes, sizeof wakes);
        return Waited::Woken;
    }
    return Waited::Readable;
}

void NetSocket::Wake() {
    // An eventfd takes 8-byte values and adds them up; the count stays until it is read, so a Wake
    // that comes before the Wait still works.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(system_->wake.Get(), &one, sizeof one);
}

}  // namespace brandwick

// Winsock: the connection of a network port on Windows. The wait is WSAWaitForMultipleEvents on
// the socket's event (FD_READ, FD_CLOSE) and a wake event of our own.
#include <winsock2.h>
// winsock2.h before the rest: windows.h alone would bring the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <string>

#include "serial/host_lookup.h"
#include "serial/net_socket.h"
#include "serial/system_text_win32.h"

namespace brandwick {

namespace {

// The cap keeps the result below INFINITE (0xFFFFFFFF) and lets its seconds fit the 32-bit long of
// a timeval; a deadline already past gives 0.
DWORD MsUntil(NetSocket::Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - NetSocket::Clock::now())
            .count();
    return left <= 0 ? 0 : left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(left);
}

// Winsock is started once for the process and left running until it ends.
bool WinsockStarted() {
    // Initialised once even when several threads get here together. A failed start is remembered
    // too, so later calls return false without trying again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Connects one address before the deadline; the socket, or INVALID_SOCKET with `error` set.
SOCKET ConnectTo(const addrinfo& a, NetSocket::Clock::time_point deadline, int& error) {
    // The flag keeps child processes from inheriting the socket, which would hold the connection
    // open after it is closed here.
    SOCKET s = ::WSASocketW(a.ai_family, a.ai_socktype, a.ai_protocol, nullptr, 0,
                            WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = ::WSAGetLastError();
        return s;
    }
    // Without this, connect would block for as long as the system likes, whatever the deadline.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK only says that the connection is under way.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = ::WSAGetLastError();
            ::closesocket(s);
            return INVALID_SOCKET;
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Winsock reports a failed connect in the exception set, not the writable one; without
        // this set a refusal would look like a time-out.
        FD_SET(s, &failed);
        const DWORD ms = MsUntil(deadline);
        // Seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 µs.
        timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        const int r = ::select(0, nullptr, &writable, &failed, &limit);
        int soError = 0;
        int length = sizeof soError;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
        if (r <= 0 || FD_ISSET(s, &failed) || soError != 0) {
            // select returns 0 only when the time ran out; otherwise the socket's own error goes
            // before the thread's last error.
            error = r == 0 ? WSAETIMEDOUT : soError != 0 ? soError : ::WSAGetLastError();
            ::closesocket(s);
            return INVALID_SOCKET;
        }
    }
    // Each request goes out at once, not held back to fill a segment.
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

PortOpenFailure ConnectFailure(int error) {
    PortOpenFailure f;
    f.systemError = error;
    switch (error) {
        case WSAECONNREFUSED:
            f.error = PortOpenError::Refused;
            break;
        case WSAETIMEDOUT:
            f.error = PortOpenError::NoAnswer;
            break;
        default:
            f.error = PortOpenError::Other;
            // The codes without a PortOpenError of their own carry the system's text, so the user
            // still learns the reason.
            f.detail = SystemText(error);
            break;
    }
    return f;
}

}  // namespace

struct NetSocket::System {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT socketEvent = ::WSACreateEvent();
    // Auto-reset: the Wait that it ends also clears it, and several Wakes before that count as
    // one. Set before the Wait begins, it ends that Wait at once.
    HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset

    // Each handle is tested because creating it may have failed and the socket may never have been
    // connected or be closed already.
    ~System() {
        if (socket != INVALID_SOCKET)
            ::closesocket(socket);
        if (socketEvent != WSA_INVALID_EVENT)
            ::WSACloseEvent(socketEvent);
        if (wake != nullptr)
            ::CloseHandle(wake);
    }
};

NetSocket::NetSocket() : system_(std::make_unique<System>()) {}

NetSocket::~NetSocket() = default;

bool NetSocket::Connect(const PortUrl& url, Clock::time_point deadline, PortOpenFailure& failure) {
    Close();
    // The events are made in the constructor, which has no way to report a failure, so it shows up
    // here as a failed Connect.
    if (!WinsockStarted() || system_->socketEvent == WSA_INVALID_EVENT ||
        system_->wake == nullptr) {
        failure = ConnectFailure(WSASYSNOTREADY);
        return false;
    }
    const std::shared_ptr<HostLookup> resolved = LookUpHost(url, deadline);
    if (!resolved->Finished()) {
        failure = {};
        failure.error = PortOpenError::NoAnswer;
        failure.systemError = WSAETIMEDOUT;
        return false;
    }
    if (resolved->status != 0) {
        failure = {};
        failure.error = PortOpenError::UnknownHost;
        // Here the lookup's status is itself a Winsock error code, so it serves both as the number
        // and for the text.
        failure.systemError = resolved->status;
        failure.detail = SystemText(resolved->status);
        return false;
    }
    // Only the addresses the named host has; the first that takes the connection.
    int error = WSAECONNREFUSED;
    for (const addrinfo* a = resolved->result; a != nullptr; a = a->ai_next) {
        // Sets `error` on failure only, so the value left after the loop is that of the last
        // address tried, or WSAECONNREFUSED for an empty list.
        const SOCKET s = ConnectTo(*a, deadline, error);
        if (s != INVALID_SOCKET) {
            // Only a connected socket is stored and tied to the event, so socketEvent speaks for
            // the current connection.
            system_->socket = s;
            ::WSAEventSelect(s, system_->socketEvent, FD_READ | FD_CLOSE);
            failure = {};
            return true;
        }
        // The deadline is common to all addresses; once it has passed, the rest would have no time
        // either.
        if (error == WSAETIMEDOUT)
            break;
    }
    failure = ConnectFailure(error);
    return false;
}

bool NetSocket::Connected() const {
    return system_->socket != INVALID_SOCKET;
}

void NetSocket::Close() {
    if (system_->socket != INVALID_SOCKET) {
        ::closesocket(system_->socket);
        // Marks it closed for Connected and Wait, and keeps the destructor from closing the same
        // handle twice.
        system_->socket = INVALID_SOCKET;
    }
}

bool NetSocket::Send(std::span<const uint8_t> bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        // May accept fewer bytes than offered; `done` carries the position into the next pass.
        const int n = ::send(system_->socket, reinterpret_cast<const char*>(bytes.data() + done),
                             static_cast<int>(bytes.size() - done), 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (::WSAGetLastError() != WSAEWOULDBLOCK)
            return false;
        // Filled anew on each pass, since select overwrites the set with its result.
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(system_->socket, &writable);
        const DWORD ms = MsUntil(deadline);
        timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        // Time-out and error both end the sending; part of the bytes may have gone out by then.
        if (::select(0, nullptr, &writable, nullptr, &limit) <= 0)
            return false;
    }
    return true;
}

ptrdiff_t NetSocket::Receive(std::span<uint8_t> into) {
    const int n = ::recv(system_->socket, reinterpret_cast<char*>(into.data()),
                         static_cast<int>(into.size()), 0);
    if (n > 0)
        return n;
    if (n == 0)
        return -1;  // the server closed the connection
    // An empty queue is no error: 0 tells the caller to wait, -1 that the connection is over.
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

size_t NetSocket::Queued() const {
    u_long n = 0;
    if (system_->socket == INVALID_SOCKET || ::ioctlsocket(system_->socket, FIONREAD, &n) != 0)
        return 0;
    return n;
}

NetSocket::Waited NetSocket::Wait(int timeoutMs, bool watchSocket) {
    // The order matters: when both events are set, the wait returns the lower index, so a wake
    // goes before data. The socket event is manual-reset and stays set for the next Wait.
    const WSAEVENT events[2] = {system_->wake, system_->socketEvent};
    const DWORD count = watchSocket && system_->socket != INVALID_SOCKET ? 2 : 1;
    // Any negative time-out becomes WSA_INFINITE.
    const DWORD r = ::WSAWaitForMultipleEvents(
        count, events, FALSE, timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMs), FALSE);
    if (r == WSA_WAIT_TIMEOUT)
        return Waited::TimedOut;
    if (r == WSA_WAIT_EVENT_0 + 1) {
        // This call clears the socket event, without which each later Wait would return at once.
        // Winsock sets it for new data only after a recv, and again if bytes remain, so a Readable
        // must be followed by Receive.
        WSANETWORKEVENTS happened{};
        ::WSAEnumNetworkEvents(system_->socket, system_->socketEvent, &happened);
        return Waited::Readable;
    }
    // Also reached when the wait itself fails, so the caller must not take Woken as proof of a
    // Wake.
    return Waited::Woken;
}

void NetSocket::Wake() {
    ::SetEvent(system_->wake);
}

}  // namespace brandwick

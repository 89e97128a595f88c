#pragma once
// A TCP connection to the host a network port's URL names, and a wait on it that another thread
// can wake: the system's sockets, one file per system (net_socket_posix.cpp, net_socket_win32.cpp).
//
// Thread use: Connect and Close on the port's owning thread; Send and Receive from either thread
// under the caller's lock; Wait on the receive thread only; Wake from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "serial/port_url.h"
#include "text/port_open_error.h"

namespace brandwick {

class NetSocket {
  public:
    using Clock = std::chrono::steady_clock;

    NetSocket();
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Resolves the URL's host and connects to one of its addresses (only to those) before the
    // deadline; TCP_NODELAY on, non-blocking. False with `failure` set otherwise.
    bool Connect(const PortUrl& url, Clock::time_point deadline, PortOpenFailure& failure);
    bool Connected() const;
    void Close();

    // Sends all bytes before the deadline; false when the connection failed or time ran out.
    bool Send(std::span<const uint8_t> bytes, Clock::time_point deadline);
    // Reads what is there without waiting: the count (0 when nothing is there), or -1 when the
    // connection has ended (closed by the server, reset, or failed).
    ptrdiff_t Receive(std::span<uint8_t> into);
    // Bytes the system holds for reading; 0 when it cannot tell.
    size_t Queued() const;

    enum class Waited : uint8_t { Readable, Woken, TimedOut };
    // Waits up to timeoutMs (negative: no limit) for bytes, the end of the connection (both are
    // Readable: Receive tells which) or a Wake. `watchSocket` false: waits for the wake alone.
    Waited Wait(int timeoutMs, bool watchSocket);
    // Ends the current or the next Wait early.
    void Wake();

  private:
    struct System;
    std::unique_ptr<System> system_;
};

}  // namespace brandwick

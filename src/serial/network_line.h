#pragma once
// An open network port: the connection, RFC 2217's Telnet layer for rfc2217:// (none for tcp://)
// and the receive thread, which hands each byte of the stream to the window thread as the serial
// port's receive thread does. The connection ending is the device gone.
//
// Thread use: Open, Write, Queued, SetPaused, Paused, RestartWait and Stop on the window thread;
// the loop on its own thread; deliveries on the window thread through the hand-over.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "serial/port_url.h"
#include "serial/thread_handover.h"
#include "text/port_open_error.h"

namespace brandwick {

class SerialPort;
struct LineSettings;

class NetworkLine {
  public:
    NetworkLine(SerialPort& port, std::shared_ptr<ThreadHandover> handover);
    // Stops the thread and closes the connection.
    ~NetworkLine();
    NetworkLine(const NetworkLine&) = delete;
    NetworkLine& operator=(const NetworkLine&) = delete;

    // Connects and, for RFC 2217, sets the server's line as `line` says before `timeoutMs` has
    // passed; then starts the receive thread, paused. `note` hears the negotiation, line by line.
    // False with `failure` set when the port cannot be used.
    bool Open(const PortUrl& url, const LineSettings& line, uint32_t timeoutMs,
              const std::function<void(const std::string&)>& note, PortOpenFailure& failure);

    // The purge (bytes not yet handed over are dropped; RFC 2217 asks the server to empty its
    // queues too), then the data; false when the connection failed.
    bool Write(std::span<const uint8_t> data);
    // Data bytes received and not yet handed over.
    uint32_t Queued();

    void SetPaused(bool paused);
    bool Paused() const;
    // Ends the current wait for input early; the next one runs the whole receive time-out.
    void RestartWait();
    // Ends the thread: afterwards it no longer uses the port and starts no delivery. Safe to call
    // from inside a delivery.
    void Stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<ThreadHandover> handover_;
    std::thread thread_;
};

}  // namespace brandwick

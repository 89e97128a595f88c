#pragma once
// The window's write history: stands between the session's host and the presenter, passes every
// update on unchanged, and appends one history line per write from the progress window's open
// and close (and the error that came with the close). The line goes out before the presenter
// sees the update, so an error box waiting for its click does not hold it back.
//
// Thread use: window thread only.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "exchange/session_host.h"
#include "history/write_history.h"

namespace brandwick {

class SerialPort;
struct FirmwareImage;

class WriteRecorder final : public SessionClient {
  public:
    // portName: the port as the operator chose it ("COM3"); the device comes from the port.
    // path: the history file; "" for the default one (its folders made when missing).
    WriteRecorder(SessionClient& next, const FirmwareImage& image, const SerialPort& port,
                  std::function<std::string()> portName, std::string path);
    // A write still open (the window went during it) is recorded as cancelled.
    ~WriteRecorder() override;
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) override;

  private:
    void Opened(const SessionState& state);
    void Closed(const SessionState& state, std::optional<ErrorKind> error);
    void Append();

    SessionClient& next_;
    const FirmwareImage& image_;
    const SerialPort& port_;
    std::function<std::string()> portName_;
    std::string path_;
    std::optional<history::WriteRecord> open_;  // the write under way
    std::chrono::steady_clock::time_point started_;
    WriteProgress seen_;  // the write's counts as last seen while it ran
};

}  // namespace brandwick

#pragma once
// What the simulated instrument and the emulated board share: a raw pseudo-terminal registered
// as COM<n> in the port folder, the stop signals, and small helpers.
//
// Thread use: the program's main thread.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brandwick::tools {

// A decimal number without sign, at most max; false for anything else.
bool ParseUnsigned(const char* text, unsigned long max, unsigned long& out);

// Writes all bytes to a non-blocking descriptor; false when nobody holds the other end.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes);

// The master side of a raw pseudo-terminal, registered as COM<n> (with its description) in the
// port folder. The slave is not kept open, so the loader can take it exclusively. The entries
// are removed on destruction, only while they still point at our terminal.
class PtyPort {
  public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // program names the messages on stderr; false (with the message) when it could not be done.
    bool Open(const char* program, unsigned long comNumber, const std::string& description);
    void Unregister();
    // Closes the terminal first, then removes the entries: as when the cable is pulled.
    void Close();

    int Master() const { return master_; }
    const std::string& Device() const { return device_; }

  private:
    int master_ = -1;
    std::string device_;
    std::filesystem::path link_;
    std::filesystem::path description_;
};

// SIGTERM, SIGINT and SIGHUP set the flag and write a byte to the returned descriptor (for
// poll); SIGPIPE is ignored. -1 when the pipe cannot be made.
int InstallStopSignals(volatile std::sig_atomic_t& stop);

}  // namespace brandwick::tools

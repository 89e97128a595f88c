#pragma once
// The traffic trace's file, for both programs: the file the operator named (replaced), or "-"
// for standard error. The open never waits: a FIFO that nobody reads is refused with that reason.
// The first line is the caller's (written and checked at once, so a file that takes no line,
// /dev/full, is known before anything is sent). A line that fails cuts the trace there: no
// further line is tried, and the failure is kept for the end. A FIFO whose reader is behind is
// waited for, but not past a termination signal. Control characters of a line (an instrument's
// version text) are written as visible escapes.
//
// Thread use: one thread.
#include <string>

namespace brandwick {

class TraceFile {
  public:
    TraceFile() = default;
    ~TraceFile() { Close(); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // "" when open, otherwise why not (for the operator).
    std::string Open(const std::string& path);
    void Write(const std::string& line);
    // Nothing more is written; the file is closed.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    bool Failed() const { return failure_ != 0; }
    // "Не удалось записать трассировку в …: …", naming the file or standard error.
    std::string FailureText() const;

  private:
    // Each system's file: the descriptor or -1 with `why` set; every byte written, 0 or the
    // error; the descriptor closed.
    static int OpenDescriptor(const std::string& path, std::string& why);
    static int WriteAll(int fd, const char* bytes, size_t count);
    static void CloseDescriptor(int fd);

    std::string path_;
    int fd_ = -1;
    bool ownFd_ = false;
    int failure_ = 0;  // the error of the first line that failed
};

}  // namespace brandwick

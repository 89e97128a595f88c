/*
 * Opens the trace's output, writes it line by line and remembers the first error. Open clears the
 * earlier error, Write does nothing once one is set, and the system calls are left to the
 * descriptor functions of each platform.
 */
#include "runtime/trace_file.h"

#include <cstring>

#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick {

namespace {

constexpr int kStandardErrorFd = 2;

}  // namespace

std::string TraceFile::Open(const std::string& path) {
    Close();
    path_ = path;
    failure_ = 0;
    if (path == "-") {
        fd_ = kStandardErrorFd;
        // Not owned, so Close leaves standard error open for the rest of the program.
        ownFd_ = false;
        return "";
    }
    std::string why;
    fd_ = OpenDescriptor(path, why);
    ownFd_ = fd_ >= 0;
    return fd_ >= 0 ? std::string() : texts::TraceCannotOpenText(path, why);
}

void TraceFile::Write(const std::string& line) {
    if (fd_ < 0 || failure_ != 0)
        return;
    const std::string text = VisibleText(line, ControlShown::Escaped) + "\n";
    failure_ = WriteAll(fd_, text.data(), text.size());
}

void TraceFile::Close() {
    if (ownFd_ && fd_ >= 0)
        CloseDescriptor(fd_);
    fd_ = -1;
    ownFd_ = false;
}

// Meaningful when Failed() is true. The error and the path outlast Close, until the next Open.
std::string TraceFile::FailureText() const {
    return texts::TraceWriteFailedText(path_ == "-" ? texts::kStandardError : path_,
                                       std::strerror(failure_));
}

}  // namespace brandwick

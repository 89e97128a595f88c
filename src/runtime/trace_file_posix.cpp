#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/stop_signal.h"
#include "runtime/trace_file.h"
#include "text/texts.h"

namespace brandwick {

int TraceFile::OpenDescriptor(const std::string& path, std::string& why) {
    // Without O_NONBLOCK a FIFO holds the open until a reader comes, past any signal.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0)
        return fd;
    const int error = errno;
    struct stat st {};
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        why = texts::kFifoWithoutReader;
    else
        why = std::strerror(error);
    return -1;
}

int TraceFile::WriteAll(int fd, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return EIO;
        if (errno == EINTR) {
            if (StopSignalled())
                return EINTR;
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        // A FIFO whose reader is behind: room is waited for in short steps, so that a
        // termination signal ends the wait.
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        while (ready == 0 && !StopSignalled()) {
            ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                return errno;
            ready = ready < 0 ? 0 : ready;
        }
        if (ready == 0)
            return EINTR;
    }
    return 0;
}

void TraceFile::CloseDescriptor(int fd) {
    ::close(fd);
}

}  // namespace brandwick

/*
 * Does the trace file's open, write and close on Windows through the C runtime's descriptors.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "runtime/trace_file.h"
#include "text/wide_text.h"

namespace brandwick {

int TraceFile::OpenDescriptor(const std::string& path, std::string& why) {
    // Binary mode keeps each "\n" a single byte instead of CR LF, and the no-inherit flag keeps
    // child processes from holding the file open.
    const int fd =
        ::_wopen(WideFromUtf8(path).c_str(),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        why = std::strerror(errno);
    return fd;
}

int TraceFile::WriteAll(int fd, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const int n = ::_write(fd, bytes + done, static_cast<unsigned>(count - done));
        if (n < 0)
            return errno;
        // Without this a write that takes nothing would repeat forever.
        if (n == 0)
            return EIO;
        // A short write is continued from the first byte not yet taken.
        done += static_cast<size_t>(n);
    }
    return 0;
}

void TraceFile::CloseDescriptor(int fd) {
    ::_close(fd);
}

}  // namespace brandwick

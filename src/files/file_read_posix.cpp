/*
 * Implements the file calls on POSIX descriptors. Reads and writes at an offset loop until the
 * whole stretch is done, opens never wait on a FIFO, and the stat results are reduced to
 * FileFacts, whose device and index together identify a file. Failures come back as -1, false,
 * null or an errno value, depending on the call.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_read.h"

namespace brandwick {
namespace {

FileFacts FactsOf(const struct stat& st) {
    FileFacts f;
    f.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
             : S_ISDIR(st.st_mode) ? FileKind::Folder
                                   : FileKind::Other;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.index = static_cast<uint64_t>(st.st_ino);
    f.size = static_cast<uint64_t>(st.st_size);
    f.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    f.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return f;
}

}  // namespace

const char kPathSeparators[] = "/";

long long ReadAt(int fd, char* buffer, size_t count, long long offset) {
    size_t done = 0;
    while (done < count) {
        // With count 10 and a first read of 4, the next call asks for 6 bytes at offset + 4.
        const ssize_t n = ::pread(fd, buffer + done, count - done,
                                  static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

// On false, part of the stretch may already be written; nothing is rolled back.
bool WriteAt(int fd, const char* bytes, size_t count, long long offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done,
                                   static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress counts as failure, as retrying could loop for ever.
        if (n == 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int OpenForReading(const std::string& path) {
    // O_NONBLOCK stays set on the returned descriptor, unlike in OpenStream.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

std::FILE* OpenStream(const std::string& path, StreamMode mode) {
    // Opened without waiting: a FIFO with no reader is refused (ENXIO) where the open would
    // block for ever. The stream then reads and writes as usual.
    const int access = mode == StreamMode::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    // Write mode empties an existing file right here, before the stream exists; the umask narrows
    // 0666 for a new one.
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    // Once fdopen succeeds the stream owns the descriptor, and fclose closes it.
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = ::fdopen(fd, mode == StreamMode::Read ? "r" : "w");
    if (stream == nullptr) {
        // close may overwrite errno, so the caller would lose the real cause.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

void CloseDescriptor(int fd) {
    ::close(fd);
}

int FactsOfOpen(int fd, FileFacts& facts) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    facts = FactsOf(st);
    return 0;
}

// stat follows symbolic links, so the facts are those of the target, which NamesFile relies on. On
// failure facts is left untouched.
int FactsOfPath(const std::string& path, FileFacts& facts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    facts = FactsOf(st);
    return 0;
}

}  // namespace brandwick

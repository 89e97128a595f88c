/*
 * Opens the history file with POSIX calls and serves it by offset. OpenHistoryFile opens first and
 * then checks the open descriptor, so the file that was checked is the one read later. On success
 * the descriptor passes to a FileSource, which closes it; each failing path closes it itself.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "history/history_reader.h"

namespace brandwick::history {
namespace {

class FileSource final : public HistorySource {
  public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }

    long long ReadAt(char* buffer, size_t count, uint64_t offset, int& error) override {
        size_t done = 0;
        // pread may return less than asked before the end, so only 0 bytes ends the loop early.
        while (done < count) {
            const ssize_t n =
                ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                // A signal came before any byte was read: the same piece is asked for again.
                if (errno == EINTR)
                    continue;
                error = errno;
                return -1;
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return static_cast<long long>(done);
    }

  private:
    const int fd_;
    const uint64_t size_;
};

}  // namespace

std::unique_ptr<HistorySource> OpenHistoryFile(const std::string& path, HistoryOpen& result,
                                               int& error) {
    // O_NONBLOCK: a FIFO or a device at the name is told without waiting on its open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        result = error == ENOENT ? HistoryOpen::Missing : HistoryOpen::Failed;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may change errno.
        error = errno;
        ::close(fd);
        result = HistoryOpen::Failed;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result = HistoryOpen::NotRegular;
        return nullptr;
    }
    result = HistoryOpen::Opened;
    return std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
}

}  // namespace brandwick::history

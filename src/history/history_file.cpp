// The history file read through the loader's own file calls: opened without waiting, kept only
// when it is a regular file, read at an offset a piece at a time.
#include <cerrno>

#include "files/file_read.h"
#include "history/history_reader.h"

namespace brandwick::history {
namespace {

class FileSource final : public HistorySource {
  public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { CloseDescriptor(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }

    long long ReadAt(char* buffer, size_t count, uint64_t offset, int& error) override {
        errno = 0;
        const long long n = brandwick::ReadAt(fd_, buffer, count, static_cast<long long>(offset));
        if (n < 0)
            error = errno != 0 ? errno : EIO;
        return n;
    }

  private:
    const int fd_;
    const uint64_t size_;
};

}  // namespace

std::unique_ptr<HistorySource> OpenHistoryFile(const std::string& path, HistoryOpen& result,
                                               int& error) {
    // A FIFO or a device at the name is told without waiting on its open.
    const int fd = OpenForReading(path);
    if (fd < 0) {
        error = errno;
        result = error == ENOENT ? HistoryOpen::Missing : HistoryOpen::Failed;
        return nullptr;
    }
    FileFacts facts;
    if (const int failed = FactsOfOpen(fd, facts); failed != 0) {
        error = failed;
        CloseDescriptor(fd);
        result = HistoryOpen::Failed;
        return nullptr;
    }
    if (facts.kind != FileKind::Regular) {
        CloseDescriptor(fd);
        result = HistoryOpen::NotRegular;
        return nullptr;
    }
    result = HistoryOpen::Opened;
    return std::make_unique<FileSource>(fd, facts.size);
}

}  // namespace brandwick::history

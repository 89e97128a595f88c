/*
 * Opens the history file through Win32 handles and serves it by offset. OpenHistoryFile opens the
 * path, queries the open handle and accepts only a disk file that is no folder; the handle then
 * belongs to a FileSource, which closes it. Windows errors are turned into errno values on the way
 * out, since callers tell a missing file from a failed open by ENOENT.
 */
#include <windows.h>

#include <cerrno>

#include "history/history_reader.h"
#include "text/wide_text.h"

namespace brandwick::history {
namespace {

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            // Only these two codes make OpenHistoryFile answer Missing; the others end as Failed.
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

class FileSource final : public HistorySource {
  public:
    FileSource(HANDLE handle, uint64_t size) : handle_(handle), size_(size) {}
    ~FileSource() override { ::CloseHandle(handle_); }
    // Each handle has one owner: a copy would close it twice.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }

    long long ReadAt(char* buffer, size_t count, uint64_t offset, int& error) override {
        size_t done = 0;
        while (done < count) {
            // The offset is rebuilt for each piece, as OVERLAPPED takes it in two 32-bit halves:
            // 4294967301 becomes 5 in Offset and 1 in OffsetHigh.
            const uint64_t at = offset + done;
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            const size_t left = count - done;
            // The count is a DWORD, so a larger request goes in pieces of at most 1 GiB; 2.5 GiB
            // takes at least three calls.
            const DWORD want = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
            DWORD got = 0;
            if (!::ReadFile(handle_, buffer + done, want, &got, &where)) {
                const DWORD failure = ::GetLastError();
                // Reading at or past the end is reported as this failure; the bytes gathered so
                // far are still a good result.
                if (failure == ERROR_HANDLE_EOF)
                    break;
                error = ErrnoOf(failure);
                return -1;
            }
            if (got == 0)
                break;
            done += got;
        }
        return static_cast<long long>(done);
    }

  private:
    const HANDLE handle_;
    const uint64_t size_;
};

}  // namespace

std::unique_ptr<HistorySource> OpenHistoryFile(const std::string& path, HistoryOpen& result,
                                               int& error) {
    // Folders open too (backup semantics), so that one is told as no file rather than as missing.
    const HANDLE handle =
        ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = ErrnoOf(::GetLastError());
        result = error == ENOENT ? HistoryOpen::Missing : HistoryOpen::Failed;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        // The error is taken before CloseHandle, which may replace it.
        error = ErrnoOf(::GetLastError());
        ::CloseHandle(handle);
        result = HistoryOpen::Failed;
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        result = HistoryOpen::NotRegular;
        return nullptr;
    }
    result = HistoryOpen::Opened;
    // Fixed here for the life of the source, so growth of the file does not show in Size.
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return std::make_unique<FileSource>(handle, size);
}

}  // namespace brandwick::history

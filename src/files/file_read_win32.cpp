/*
 * Carries out the loader's file calls on Windows, with paths given as UTF-8 and open files as C
 * run-time descriptors. OpenForReading makes such a descriptor; ReadAt, WriteAt and FactsOfOpen
 * look up the handle behind it for each call, and CloseDescriptor ends both. FactsOfPath needs no
 * descriptor: it opens a handle of its own around the same query. OpenForReading and the two fact
 * queries report Windows errors as errno values, the first in errno, the others as their result.
 */
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "files/file_read.h"
#include "text/wide_text.h"

namespace brandwick {
namespace {

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

// Folders open too (backup semantics), so that one is told as a folder rather than as missing.
HANDLE OpenHandle(const std::string& path, DWORD access) {
    return ::CreateFileW(WideFromUtf8(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Fills facts only on success: the values gather in a local copy first, so a failed query leaves
// the caller's object as it was.
int FactsOfHandle(HANDLE handle, FileFacts& facts) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return ErrnoOf(::GetLastError());
    FileFacts f;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        f.kind = FileKind::Folder;
    else if (::GetFileType(handle) == FILE_TYPE_DISK)
        f.kind = FileKind::Regular;
    // Volume serial number and file index identify a file together; neither is enough alone.
    f.device = info.dwVolumeSerialNumber;
    f.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    f.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // 100 ns steps since 1601.
    const uint64_t ticks = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime;
    // Whole seconds, then the remainder in nanoseconds: 10000001 ticks give 1 s and 100 ns. The
    // seconds count from 1601, not from the Unix epoch.
    f.modifiedSeconds = static_cast<int64_t>(ticks / 10000000);
    f.modifiedNanoseconds = static_cast<int64_t>(ticks % 10000000) * 100;
    facts = f;
    return 0;
}

// A positioned read or write: the offset goes in the OVERLAPPED of a synchronous handle.
OVERLAPPED PositionAt(long long offset, size_t done) {
    // Offset 4294967290 with 11 bytes done gives 4294967301, which splits into low half 5 and high
    // half 1.
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    return where;
}

// One call moves at most 1 GiB: the count is a DWORD.
DWORD ChunkOf(size_t left) {
    return left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
}

}  // namespace

const char kPathSeparators[] = "\\/";

// Goes on until count bytes are in or the file ends, so a short result means the end. An error
// after some pieces still gives -1, without telling how much was read.
long long ReadAt(int fd, char* buffer, size_t count, long long offset) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = PositionAt(offset, done);
        DWORD got = 0;
        if (!::ReadFile(handle, buffer + done, ChunkOf(count - done), &got, &where)) {
            // A positioned read at or past the end fails with this code on a synchronous handle;
            // it is an end, not an error.
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<long long>(done);
}

bool WriteAt(int fd, const char* bytes, size_t count, long long offset) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    size_t done = 0;
    while (done < count) {
        OVERLAPPED where = PositionAt(offset, done);
        DWORD written = 0;
        // Zero bytes written counts as failure, or the loop would never move on. Pieces written
        // before a failure stay in the file.
        if (!::WriteFile(handle, bytes + done, ChunkOf(count - done), &written, &where) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

int OpenForReading(const std::string& path) {
    const HANDLE handle = OpenHandle(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return -1;
    }
    // A C run-time descriptor owns the handle from here on, as the rest of the loader expects.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // The descriptor did not take the handle over, so it must be closed here or it leaks.
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

std::FILE* OpenStream(const std::string& path, StreamMode mode) {
    return ::_wfopen(WideFromUtf8(path).c_str(), mode == StreamMode::Read ? L"rb" : L"wb");
}

void CloseDescriptor(int fd) {
    ::_close(fd);
}

int FactsOfOpen(int fd, FileFacts& facts) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE)
        return EBADF;
    return FactsOfHandle(handle, facts);
}

int FactsOfPath(const std::string& path, FileFacts& facts) {
    // Access 0 asks for attributes only, so a file whose contents are denied to the caller can
    // still be described.
    const HANDLE handle = OpenHandle(path, 0);
    if (handle == INVALID_HANDLE_VALUE)
        return ErrnoOf(::GetLastError());
    const int error = FactsOfHandle(handle, facts);
    ::CloseHandle(handle);
    return error;
}

}  // namespace brandwick

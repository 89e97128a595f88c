/*
 * Stands in for the C library's positioned reads and writes so that a test can make them fail at
 * one chosen offset. Each wrapper compares its offset with the one set for its direction: a match
 * gives EIO without touching the file, while other calls go on to the next definition the dynamic
 * linker finds. The offsets are process-wide and stay set until changed.
 */
#include "read_fault.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace brandwick::test {
namespace {
// Matched on the offset alone, whatever the descriptor; -1 is no valid file offset.
std::atomic<long> failOffset{-1};
std::atomic<long> failWriteOffset{-1};

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void FailReadsAt(long offset) {
    failOffset = offset;
}

void FailWritesAt(long offset) {
    failWriteOffset = offset;
}

}  // namespace brandwick::test

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFn next = brandwick::test::Next<PreadFn>("pread");
    if (offset == brandwick::test::failOffset.load()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

// Both names are replaced because a build with 64-bit file offsets may call pread64 instead of
// pread.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const PreadFn next = brandwick::test::Next<PreadFn>("pread64");
    if (offset == brandwick::test::failOffset.load()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const PwriteFn next = brandwick::test::Next<PwriteFn>("pwrite");
    if (offset == brandwick::test::failWriteOffset.load()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const PwriteFn next = brandwick::test::Next<PwriteFn>("pwrite64");
    if (offset == brandwick::test::failWriteOffset.load()) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

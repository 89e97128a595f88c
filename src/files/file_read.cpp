/*
 * Reads a stretch of a file at a given offset with repeated pread calls, leaving the descriptor's
 * own position unmoved.
 */
#include "files/file_read.h"

#include <errno.h>
#include <unistd.h>

namespace brandwick {

long long ReadAt(int fd, char* buffer, size_t count, long long offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done,
                                  static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the bytes read so far are returned as a short count.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

}  // namespace brandwick

/*
 * Hands over descriptor ownership, closing the one replaced.
 */
#include "image/firmware_image.h"

#include "files/file_read.h"

namespace brandwick {

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        Reset(o.fd_);
        // Otherwise o's destructor would close the descriptor just taken.
        o.fd_ = -1;
    }
    return *this;
}

void FileHandle::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd)
        CloseDescriptor(fd_);
    fd_ = fd;
}

}  // namespace brandwick

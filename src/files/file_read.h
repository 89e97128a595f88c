#pragma once
// Reading a file the way the loader's files are read: a whole stretch at an offset, however
// many calls it takes. Plain C++ over POSIX descriptors.
#include <cstddef>

namespace brandwick {

// Reads count bytes at offset into buffer; the count read (short only at the end of the file,
// which may have shrunk since its size was taken), or -1 on a read error.
long long ReadAt(int fd, char* buffer, size_t count, long long offset);

}  // namespace brandwick

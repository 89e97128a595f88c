#pragma once
// The loader's files (firmware images, the settings file): a whole stretch read or written at an
// offset, however many calls it takes, and what tells one version of a file from another. Paths are
// UTF-8; each system's file turns them into what its calls take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brandwick {

// Reads count bytes at offset into buffer; the count read (short only at the end of the file,
// which may have shrunk since its size was taken), or -1 on a read error.
long long ReadAt(int fd, char* buffer, size_t count, long long offset);

// Writes count bytes at offset, however many calls it takes; false when one fails or writes
// nothing.
bool WriteAt(int fd, const char* bytes, size_t count, long long offset);

// What ends a folder's name in a path on this system: "/", and on Windows "\\" too.
extern const char kPathSeparators[];

enum class FileKind : uint8_t { Regular, Folder, Other };

// Which file it is, its size and the time it was last written.
struct FileFacts {
    FileKind kind = FileKind::Other;
    uint64_t device = 0;  // the file system (POSIX st_dev, the volume serial number on Windows)
    uint64_t index = 0;   // the file in it (POSIX st_ino, the file index on Windows)
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
};

// Opens a file for reading: neither a FIFO nor a terminal blocks the open or becomes the
// controlling terminal. The descriptor, or -1 with errno set.
int OpenForReading(const std::string& path);
void CloseDescriptor(int fd);

// A stream on the file at path, binary, not inherited by child processes; null with errno set.
// The open never waits: a FIFO with no reader is refused for writing (ENXIO).
enum class StreamMode : uint8_t { Read, Write };
std::FILE* OpenStream(const std::string& path, StreamMode mode);

// The facts of an open file or of the file at path: 0, or the errno of the failure.
int FactsOfOpen(int fd, FileFacts& facts);
int FactsOfPath(const std::string& path, FileFacts& facts);

// Whether path names the file of these facts by any of its names (a link, a hard link): what is
// written there lands in that file.
inline bool NamesFile(const std::string& path, const FileFacts& file) {
    FileFacts facts;
    return FactsOfPath(path, facts) == 0 && facts.device == file.device &&
           facts.index == file.index;
}

}  // namespace brandwick

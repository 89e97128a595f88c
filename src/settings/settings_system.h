#pragma once
// The settings file's system calls, one file per system (settings_file_posix.cpp,
// settings_file_win32.cpp). Paths are UTF-8; descriptors are the C library's on both systems.
#include <cstddef>
#include <string>

namespace brandwick::settings_system {

// What ends a folder's name in a path; the first one joins a folder and a name.
extern const char kPathSeparators[];

// The running program's own path; empty when the system does not tell it. (UserSettingsFolder(),
// declared in settings_file.h, is each system's too.)
std::string ExecutablePath();

// Makes one folder whose parent exists; a failure shows later as a file that cannot be opened.
void MakeFolder(const std::string& path);

// The existing file opened for reading and writing, only when it is one the settings may be
// written to; -1 otherwise (missing, refused, or nothing to write settings into).
int OpenExisting(const std::string& path);

// A new file at path, opened for reading and writing; -1 when anything stands at the name
// already, which is never truncated, nor followed when it is a link.
int CreateNew(const std::string& path);

void Close(int fd);

}  // namespace brandwick::settings_system

// The nearest Windows form of the POSIX checks: only a regular file on a disk is written (not a
// folder, device or pipe); the file's access list decides whose it is, as there is no single owner
// to compare with. A new file is made with CREATE_NEW on the name itself (a link is not followed),
// so nothing that stands there already is truncated or has its target created.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "settings/settings_file.h"
#include "settings/settings_system.h"
#include "text/wide_text.h"

namespace brandwick {
namespace settings_system {
namespace {

class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (Valid())
            ::CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool RegularFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The C library's descriptor takes the handle over; -1 when it cannot.
int DescriptorOf(OwnedHandle& file) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDWR | _O_BINARY);
    if (fd >= 0)
        file.Release();
    return fd;
}

}  // namespace

const char kPathSeparators[] = "\\/";

std::string ExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A full buffer means the path was cut short.
        if (n < buffer.size()) {
            buffer.resize(n);
            return Utf8FromWide(buffer);
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

void MakeFolder(const std::string& path) {
    ::CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr);
}

int OpenExisting(const std::string& path) {
    OwnedHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !RegularFile(file.Get()))
        return -1;
    return DescriptorOf(file);
}

int CreateNew(const std::string& path) {
    OwnedHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                                   nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid() || !RegularFile(file.Get()))
        return -1;
    return DescriptorOf(file);
}

void Close(int fd) {
    ::_close(fd);
}

}  // namespace settings_system

std::string UserSettingsFolder() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == 0)
        return {};
    return Utf8FromWide(appData) + "\\brandwick";
}

}  // namespace brandwick

/*
 * Appends finished history lines to a file through the Windows API, and supplies the default path,
 * the local calendar and the station's name. An append makes the folders if asked, opens the file,
 * looks at its size and last byte, lets AppendText fit the line in, and sends the result in one
 * write. Failures come back as text for the operator, and an empty string means the whole line was
 * written.
 */
#include <windows.h>

#include <string>

#include "history/append_layout.h"
#include "history/write_history.h"
#include "text/wide_text.h"

namespace brandwick::history {
namespace {

// Closes the handle on every way out of the function; copying is barred because two owners would
// close it twice.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

std::string Failure(const std::string& path, const char* what, DWORD error) {
    return "Не удалось записать историю записей в " + path + ": " + what + ": ошибка Windows " +
           std::to_string(error);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Makes every missing folder of the path's parent; a drive ("C:") or a share's root is taken
// as there.
DWORD MakeFolders(const std::string& path) {
    // Leaves end just past the last separator, so the file name is dropped: "C:\a\b\w.jsonl" gives
    // the folder "C:\a\b".
    size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end <= 1)
        return 0;
    const std::string folder = path.substr(0, end - 1);
    // Parents come before children, as CreateDirectoryW makes one level at a time: "C:" is passed
    // over, then "C:\a" and "C:\a\b" are made.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && !IsSeparator(folder[at]))
            continue;
        const std::string part = folder.substr(0, at);
        if (part.back() == ':' || IsSeparator(part.back()))
            continue;
        if (!::CreateDirectoryW(WideFromUtf8(part).c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            // An existing folder is the usual case. Denied access is passed over too, since the
            // folder may be there all the same; if it is not, opening the file fails and reports
            // it.
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
                return error;
        }
    }
    return 0;
}

}  // namespace

std::string DefaultHistoryPath() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == 0)
        return "";
    const std::wstring folder(appData);
    return Utf8FromUtf16(std::u16string(folder.begin(), folder.end())) +
           "\\brandwick\\writes.jsonl";
}

std::string AppendToHistory(const std::string& path, const std::string& line, bool createFolders) {
    if (path.empty())
        return "Не удалось записать историю записей: не задана папка (нет APPDATA)";
    if (createFolders) {
        if (const DWORD error = MakeFolders(path); error != 0)
            return Failure(path, "папка не создана", error);
    }
    // Append-only access: every write lands at the end, never between another program's bytes.
    // Read too, for the last byte; a file that may only be written is appended to blind.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE opened = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                  kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is read before any other call can replace it. Other errors, such as a missing
    // folder, are not retried.
    if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        opened = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA, kShare, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const OwnedHandle file(opened);
    if (file.Get() == INVALID_HANDLE_VALUE)
        return Failure(path, "файл не открыт", ::GetLastError());
    std::string text = line;
    LARGE_INTEGER size{};
    // Only a disk file has a size and a last byte to fit the line to; anything else gets the line
    // unchanged.
    if (::GetFileType(file.Get()) == FILE_TYPE_DISK && ::GetFileSizeEx(file.Get(), &size)) {
        char last = '\n';
        if (size.QuadPart > 0) {
            OVERLAPPED where{};
            // The offset goes in as two halves: a file of 4294967297 bytes has its last byte at
            // 4294967296, which is Offset 0 and OffsetHigh 1.
            const uint64_t at = static_cast<uint64_t>(size.QuadPart) - 1;
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            // An unread last byte counts as a line end, so no extra line break is put before the
            // line.
            if (!::ReadFile(file.Get(), &last, 1, &got, &where) || got != 1)
                last = '\n';
        }
        text = AppendText(static_cast<uint64_t>(size.QuadPart), last, line);
    }
    DWORD written = 0;
    if (!::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return Failure(path, "строка не записана", ::GetLastError());
    if (written != text.size())
        return "Не удалось записать историю записей в " + path + ": записано " +
               std::to_string(written) + " из " + std::to_string(text.size()) + " байт";
    return "";
}

// localtime_s takes its arguments in the opposite order to localtime_r and returns zero on
// success.
bool LocalCalendar(std::time_t time, std::tm& local) {
    return ::localtime_s(&local, &time) == 0;
}

std::string StationName() {
    // The DNS host name: the name the station has on the plant's network and in its logs.
    wchar_t name[256] = {};
    DWORD size = 255;
    // On success size becomes the name's length without the terminating null, which is what the
    // view needs.
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &size) == 0)
        return "";
    return Utf8FromWide(std::wstring_view(name, size));
}

}  // namespace brandwick::history

#include <io.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <mutex>

#include "console_process.h"
#include "runtime/stop_signal.h"
#include "text/wide_text.h"

namespace brandwick::cli {

namespace {

// The console ends the process this long after a close, logoff or shutdown event; the
// handler waits that long so that the main thread can cancel the write and exit first.
constexpr DWORD kCloseGraceMs = 4500;

std::mutex gWatchMutex;
SignalWatch* gWatch = nullptr;  // under gWatchMutex

BOOL WINAPI OnConsoleEvent(DWORD event) {
    NoteStopSignal();
    {
        const std::lock_guard<std::mutex> lock(gWatchMutex);
        if (gWatch == nullptr)
            return FALSE;  // nothing to cancel: the default ends the program
        gWatch->Deliver(false);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(kCloseGraceMs);
    return TRUE;
}

HANDLE OsHandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

// Lets the console redraw the progress line ("\r\033[K"); false where it cannot.
bool EnableTerminalSequences(std::FILE* stream) {
    const HANDLE h = OsHandleOf(stream);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || ::GetConsoleMode(h, &mode) == 0)
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void PrepareProcess() {
    // The texts are UTF-8: the console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    EnableTerminalSequences(stdout);
    EnableTerminalSequences(stderr);
}

std::vector<std::string> CommandLineArguments(int, char**) {
    // argv holds the ANSI code page's rendering, which loses Cyrillic file names.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; wide != nullptr && i < count; ++i)
        out.push_back(Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return out;
}

bool IsProgressTerminal(std::FILE* stream) {
    const HANDLE h = OsHandleOf(stream);
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0 &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(std::FILE* stream) {
    const HANDLE h = OsHandleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(h, &info) == 0)
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

SignalWatch::SignalWatch(EventLoop& loop, std::function<void()> onSignal)
    : loop_(loop), onSignal_(std::move(onSignal)) {
    {
        const std::lock_guard<std::mutex> lock(gWatchMutex);
        gWatch = this;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

SignalWatch::~SignalWatch() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const std::lock_guard<std::mutex> lock(gWatchMutex);
    gWatch = nullptr;
}

}  // namespace brandwick::cli

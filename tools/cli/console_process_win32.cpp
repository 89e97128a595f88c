#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "console_process.h"
#include "runtime/stop_signal.h"
#include "text/utf16.h"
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

bool IsConsole(HANDLE h) {
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Standard output and error that show on a console reach it through WriteConsoleW: the C
// runtime writes UTF-8 a byte or a piece at a time, which the console shows as the code page's
// characters (and slowly) even in code page 65001. Their descriptors are turned into one pipe,
// so the two keep their order; a thread turns what arrives into UTF-16 for the console. A pipe
// or a file stays as it is: UTF-8.
class ConsoleRelay {
  public:
    // False where it cannot be set up; the output then goes as before.
    bool Start(HANDLE console, bool output, bool error) {
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (::CreatePipe(&readEnd, &writeEnd, nullptr, 0) == 0)
            return false;
        // Line ends as written: the console starts a new line on "\n" alone.
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(readEnd);
            ::CloseHandle(writeEnd);
            return false;
        }
        // A handle of our own: moving the descriptors onto the pipe closes theirs.
        HANDLE own = nullptr;
        const HANDLE self = ::GetCurrentProcess();
        if (::DuplicateHandle(self, console, self, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
            ::_close(fd);
            ::CloseHandle(readEnd);
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        console_ = own;
        readEnd_ = readEnd;
        thread_ = std::thread([this] { Run(); });
        if (output && ::_dup2(fd, 1) == 0) {
            output_ = true;
            std::setvbuf(stdout, nullptr, _IONBF, 0);
        }
        if (error && ::_dup2(fd, 2) == 0) {
            error_ = true;
            std::setvbuf(stderr, nullptr, _IONBF, 0);
        }
        ::_close(fd);
        return true;
    }

    // At exit: what was written reaches the console before the process ends.
    void Finish() {
        if (!thread_.joinable())
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        // The last descriptors on the pipe: closing them ends the thread's reading.
        if (output_)
            ::_close(1);
        if (error_)
            ::_close(2);
        thread_.join();
        ::CloseHandle(readEnd_);
        ::CloseHandle(console_);
    }

    // The console a relayed stream shows on; nullptr for a stream not relayed.
    HANDLE ConsoleOf(std::FILE* stream) const {
        const int fd = ::_fileno(stream);
        return (fd == 1 && output_) || (fd == 2 && error_) ? console_ : nullptr;
    }

  private:
    void Run() {
        std::string pending;
        char piece[4096];
        DWORD got = 0;
        while (::ReadFile(readEnd_, piece, sizeof piece, &got, nullptr) != 0 && got > 0) {
            pending.append(piece, got);
            // The C runtime's printf writes a character at a time: what the writer adds
            // meanwhile goes to the console in the same call, a line at once instead of a
            // character at a time.
            DWORD more = 0;
            do {
                ::SwitchToThread();
                if (::PeekNamedPipe(readEnd_, nullptr, 0, nullptr, &more, nullptr) == 0 ||
                    more == 0 ||
                    ::ReadFile(readEnd_, piece, std::min<DWORD>(more, sizeof piece), &got,
                               nullptr) == 0)
                    break;
                pending.append(piece, got);
            } while (pending.size() < 65536);
            const size_t complete = CompleteUtf8Length(pending);
            Show(std::string_view(pending).substr(0, complete));
            pending.erase(0, complete);
        }
        Show(pending);
    }

    void Show(std::string_view text) {
        const std::u16string wide = Utf16FromUtf8(text);
        size_t at = 0;
        while (at < wide.size()) {
            DWORD written = 0;
            const DWORD count = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
            if (::WriteConsoleW(console_, wide.data() + at, count, &written, nullptr) == 0 ||
                written == 0)
                return;  // the console is gone: nothing left to show it on
            at += written;
        }
    }

    HANDLE console_ = nullptr;
    HANDLE readEnd_ = nullptr;
    bool output_ = false;
    bool error_ = false;
    std::thread thread_;
};

ConsoleRelay gRelay;

void FinishRelay() {
    gRelay.Finish();
}

HANDLE OsHandleOf(std::FILE* stream) {
    if (const HANDLE console = gRelay.ConsoleOf(stream); console != nullptr)
        return console;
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
    // Input typed at the console (a file name) arrives as UTF-8 as well.
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
    EnableTerminalSequences(stdout);
    EnableTerminalSequences(stderr);
    const HANDLE output = OsHandleOf(stdout), error = OsHandleOf(stderr);
    const bool outputConsole = IsConsole(output), errorConsole = IsConsole(error);
    if ((outputConsole || errorConsole) &&
        gRelay.Start(outputConsole ? output : error, outputConsole, errorConsole))
        std::atexit(FinishRelay);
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

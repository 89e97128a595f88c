#pragma once
// What the command line needs from its process and console, one file per system
// (console_process_posix.cpp, console_process_win32.cpp): the arguments as UTF-8, output that
// shows the Russian texts, whether a stream is a terminal that takes progress lines, and the
// operator's interrupts handed to the event loop.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/event_loop.h"

namespace brandwick::cli {

// Before anything is printed.
void PrepareProcess();

// The arguments after the program's name, in UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Whether the stream is a terminal that redraws a line on "\r\033[K".
bool IsProgressTerminal(std::FILE* stream);

// The width of the terminal the stream shows on, in columns; 0 when not known.
int TerminalColumns(std::FILE* stream);

// While it lives, an interrupt (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C, Ctrl-Break,
// the console closed, logoff, shutdown) calls onSignal on the loop's thread.
class SignalWatch {
  public:
    SignalWatch(EventLoop& loop, std::function<void()> onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // From any thread: hands the interrupt to the loop.
    void Deliver(bool wasHangUp) {
        loop_.Post([this, wasHangUp] {
            // A hang-up is the one told apart; a later Ctrl-C does not hide it.
            hangUp = hangUp || wasHangUp;
            interrupted = true;
            if (onSignal_)
                onSignal_();
        });
    }

    bool interrupted = false;
    bool hangUp = false;  // the terminal went away (SIGHUP)

  private:
    EventLoop& loop_;
    std::function<void()> onSignal_;
    std::thread watcher_;
};

}  // namespace brandwick::cli

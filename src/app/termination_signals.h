#pragma once
// SIGTERM, SIGINT and SIGHUP end the run the way closing the main window does: the signal handler
// only writes to a socket pair, and the window thread reads it through a socket notifier. A
// signal taken by another thread is passed to the window thread, whose blocking call (a write to
// a FIFO nobody reads) it ends: the handlers do not restart calls. SIGPIPE is ignored.
//
// Thread use: Install on the window thread before anything else in main; Watch on the window
// thread once the application object exists.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace brandwick {

class TerminationSignals {
  public:
    // Installs the handlers; a signal that comes before Watch waits in the socket.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    bool Installed() const { return installed_; }

    // Calls `onSignal` on the window thread for every signal taken.
    void Watch(std::function<void()> onSignal);
    // Stops watching (before the application object goes); signals then wait in the socket.
    void StopWatching();

  private:
    bool installed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> onSignal_;
};

}  // namespace brandwick

#pragma once
// Hand-over of calls to a Qt GUI thread: calls are queued and run by that thread's event loop
// (also inside processEvents and modal dialogs), one after another in the order queued. A pass
// of the event loop runs the calls queued when it began; calls queued meanwhile wait for the next.
//
// Thread use: construct and destroy on the GUI thread, once the application object exists;
// Invoke and Post on any thread (Invoke on the GUI thread itself runs the call at once).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "serial/thread_handover.h"
#include "serial/unique_fd.h"

class QObject;
class QSocketNotifier;
class QThread;

namespace brandwick {

class QtThreadHandover : public ThreadHandover {
  public:
    // Calls run on the thread of `context` (default: the thread that constructs this object).
    explicit QtThreadHandover(QObject* context = nullptr);
    ~QtThreadHandover() override;
    QtThreadHandover(const QtThreadHandover&) = delete;
    QtThreadHandover& operator=(const QtThreadHandover&) = delete;

    bool Invoke(std::function<void()> call) override;
    bool CanPost() const override { return true; }
    bool Post(std::function<void()> call) override;

  private:
    void RunQueued();

    // Queued calls; the GUI thread is woken through an eventfd watched by a socket notifier, so
    // every hand-off of data goes through this mutex.
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    // Calls ever queued and ever taken off the queue; a pass runs calls up to the queued count
    // seen when it began.
    uint64_t queuedTotal_ = 0;
    uint64_t takenTotal_ = 0;
    bool shutDown_ = false;
    UniqueFd wake_;
    QSocketNotifier* notifier_ = nullptr;
    QThread* thread_ = nullptr;
};

}  // namespace brandwick

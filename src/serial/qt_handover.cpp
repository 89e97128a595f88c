#include "serial/qt_handover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <optional>

namespace brandwick {

namespace {

// Completion of one Invoke: signalled when its queued call has run or was dropped unrun.
struct InvokeWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
};

struct InvokeDone {
    explicit InvokeDone(std::shared_ptr<InvokeWait> w) : wait(std::move(w)) {}
    InvokeDone(const InvokeDone&) = delete;
    InvokeDone& operator=(const InvokeDone&) = delete;
    std::shared_ptr<InvokeWait> wait;
    ~InvokeDone() {
        {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->done = true;
        }
        wait->cv.notify_all();
    }
};

}  // namespace

QtThreadHandover::QtThreadHandover(QObject* context)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    notifier_ = new QSocketNotifier(wake_.Get(), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { RunQueued(); });
    thread_ = context != nullptr ? context->thread() : QThread::currentThread();
    if (thread_ != QThread::currentThread()) {
        notifier_->moveToThread(thread_);
    }
}

QtThreadHandover::~QtThreadHandover() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        dropped.swap(calls_);
    }
    dropped.clear();  // releases the Invoke calls still waiting
    if (notifier_->thread() == QThread::currentThread()) {
        delete notifier_;
    } else {
        QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
        notifier_->deleteLater();
    }
}

bool QtThreadHandover::Post(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_) {
            return false;
        }
        calls_.push_back(std::move(call));
        ++queuedTotal_;
    }
    // Woken for every call, so that a call queued while another one runs (and processes events)
    // is taken by that nested event processing.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
    return true;
}

bool QtThreadHandover::Invoke(std::function<void()> call) {
    if (QThread::currentThread() == thread_) {
        call();
        return true;
    }
    auto wait = std::make_shared<InvokeWait>();
    auto done = std::make_shared<InvokeDone>(wait);
    const bool posted = Post([done, call = std::move(call)] {
        call();
        std::lock_guard<std::mutex> lock(done->wait->mutex);
        done->wait->ran = true;
    });
    done.reset();
    if (!posted) {
        return false;
    }
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->ran;
}

void QtThreadHandover::RunQueued() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_.Get(), &count, sizeof count);
    // Only the calls queued before this pass: later ones wait for the next pass of the event
    // loop, so that events already waiting there (a dialog's close, say) run first.
    std::optional<uint64_t> end;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!end) {
                end = queuedTotal_;
            }
            if (calls_.empty()) {
                return;
            }
            if (takenTotal_ == *end) {
                break;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
            ++takenTotal_;
        }
        call();
    }
    // Calls are left for the next pass; a nested pass may have taken their wake-up already.
    const uint64_t one = 1;
    n = ::write(wake_.Get(), &one, sizeof one);
}

}  // namespace brandwick

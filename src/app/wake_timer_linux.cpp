#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "app/wake_timer.h"
#include "serial/unique_fd.h"

namespace brandwick {

// A timerfd on CLOCK_MONOTONIC (the steady clock's own clock) that the loop polls as a socket.
struct WakeTimer::Impl {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> onWake;
    int waking = 0;  // calls of onWake under way (a nested loop may come back in)
};

WakeTimer::WakeTimer(std::function<void()> onWake) : impl_(std::make_shared<Impl>()) {
    impl_->fd.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!impl_->fd.Valid())
        throw std::runtime_error("timerfd_create failed");
    impl_->onWake = std::move(onWake);
    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fd.Get(), QSocketNotifier::Read);
    QObject::connect(
        impl_->notifier.get(), &QSocketNotifier::activated, impl_->notifier.get(),
        [weak = std::weak_ptr<Impl>(impl_)] {
            // Held for the call: the callback may end this timer.
            const std::shared_ptr<Impl> impl = weak.lock();
            if (!impl)
                return;
            // Read first: a nested loop inside the callback must not see it again.
            uint64_t expirations = 0;
            if (::read(impl->fd.Get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN)
                return;  // disarmed or re-armed since it became readable
            ++impl->waking;
            impl->onWake();
            --impl->waking;
        });
}

WakeTimer::~WakeTimer() {
    // Ended from its own callback: the notifier is in the middle of its signal, and goes once
    // control is back in the loop.
    if (impl_->waking > 0) {
        impl_->notifier->setEnabled(false);
        QObject::disconnect(impl_->notifier.get(), nullptr, nullptr, nullptr);
        impl_->notifier.release()->deleteLater();
    }
}

void WakeTimer::WakeAt(Clock::time_point at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    // A zero value would disarm it: a time gone by is due at once.
    if (expiry.it_value.tv_sec <= 0 && expiry.it_value.tv_nsec <= 0)
        expiry.it_value.tv_nsec = 1;
    ::timerfd_settime(impl_->fd.Get(), TFD_TIMER_ABSTIME, &expiry, nullptr);
}

void WakeTimer::Disarm() {
    const itimerspec none{};
    ::timerfd_settime(impl_->fd.Get(), 0, &none, nullptr);
}

}  // namespace brandwick

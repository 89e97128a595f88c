#include "serial/read_thread.h"

#include "serial/read_thread_state.h"
#include "serial/serial_port.h"

namespace brandwick {

ReceiveThread::State::State(SerialPort& p, ReceiveWaitPtr w)
    : ReceiveDelivery(p), wait(std::move(w)) {}

ReceiveLoop::ReceiveLoop(std::shared_ptr<ReceiveThread::State> state,
                         std::shared_ptr<ThreadHandover> handover)
    : state_(std::move(state)), handover_(std::move(handover)), io_(state_->ioMutex) {}

bool ReceiveLoop::Deliver() {
    io_.unlock();
    if (handover_) {
        brandwick::Deliver(state_, *handover_);
    }
    io_.lock();
    return !Stopped();
}

bool ReceiveLoop::DeliverByte(uint8_t byte) {
    state_->kind = ReceiveDelivery::Kind::Byte;
    state_->byte = byte;
    return Deliver();
}

bool ReceiveLoop::DeliverSilence(uint64_t restartsBefore) {
    if (Paused() || !Port().PutClearEvents() || Restarts() != restartsBefore) {
        return true;
    }
    Port().SetPutClearEvents(false);
    state_->kind = ReceiveDelivery::Kind::Silence;
    return Deliver();
}

bool ReceiveLoop::DeliverVanished() {
    if (state_->vanished) {
        return true;
    }
    state_->vanished = true;
    state_->kind = ReceiveDelivery::Kind::LineGone;
    return Deliver();
}

ReceiveThread::ReceiveThread(SerialPort& port, NativeDevice device,
                             std::shared_ptr<ThreadHandover> handover)
    : handover_(std::move(handover)) {
    // Without its wake-up the thread could be neither paused nor stopped: it is not started.
    state_ = std::make_shared<State>(port, MakeReceiveWait(device, startError_));
    if (state_->wait) {
        thread_ = std::thread([st = state_, h = handover_] {
            ReceiveLoop loop(st, h);
            RunReceiveLoop(loop);
        });
    }
}

ReceiveThread::~ReceiveThread() {
    Stop();
}

bool ReceiveThread::Running() const {
    return thread_.joinable();
}

void ReceiveThread::SetPaused(bool paused) {
    if (state_->paused.exchange(paused) != paused && state_->wait) {
        WakeReceiveWait(*state_->wait);
    }
}

bool ReceiveThread::Paused() const {
    return state_->paused.load();
}

void ReceiveThread::RestartWait() {
    state_->restarts.fetch_add(1);
    if (state_->wait) {
        WakeReceiveWait(*state_->wait);
    }
}

uint32_t ReceiveThread::TakeLineErrors() {
    return state_->wait ? TakeWaitLineErrors(*state_->wait) : 0;
}

void ReceiveThread::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    State& st = *state_;
    st.stopped.store(true);
    { std::lock_guard<std::mutex> lock(st.waitMutex); }
    st.waitCv.notify_all();
    WakeReceiveWait(*st.wait);
    {
        // Taken once the loop has left the port and its device.
        std::lock_guard<std::mutex> lock(st.ioMutex);
    }
    // Joining is safe only when the hand-over wait can be given up; otherwise the thread may be
    // waiting for the window thread, which is here, and ends on its own after that hand-over.
    if (handover_ && !handover_->CanPost()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

}  // namespace brandwick

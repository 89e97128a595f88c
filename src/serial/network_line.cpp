#include "serial/network_line.h"

#include <atomic>
#include <climits>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "serial/com_port_option.h"
#include "serial/net_socket.h"
#include "serial/receive_delivery.h"
#include "serial/serial_port.h"
#include "serial/telnet_codec.h"

namespace brandwick {

namespace {

using Clock = NetSocket::Clock;

// Data taken off the connection and not yet handed over, at most: what a serial driver's queue
// holds. More waits in the system's socket buffer.
constexpr size_t kMaxTaken = 4096;

int MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int WaitMs(uint32_t ms) {
    return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// The same bound as a serial line's write: 4 ms a byte plus 20 ms.
Clock::time_point WriteDeadline(size_t bytes) {
    return Clock::now() + std::chrono::milliseconds(4 * bytes + 20);
}

}  // namespace

struct NetworkLine::State : ReceiveDelivery {
    explicit State(SerialPort& p) : ReceiveDelivery(p) {}

    NetSocket socket;
    std::optional<ComPortClient> comPort;  // rfc2217:// only
    std::atomic<bool> paused{true};
    // Counts the restarts asked for by requests; a wait that saw it change counts for nothing.
    std::atomic<uint64_t> restarts{0};
    std::atomic<bool> ended{false};  // the connection closed, was reset or failed

    // The loop holds it except while a delivery runs; Stop takes it once, so afterwards the loop
    // no longer touches the socket.
    std::mutex loopMutex;
    bool vanished = false;  // loop only: the end was told

    // Reading and writing the connection, the Telnet state and what was taken: the loop and the
    // window thread's writes.
    std::mutex lineMutex;
    TelnetDecoder decoder;
    std::deque<uint8_t> taken;
    std::vector<std::string> notes;

    // Under lineMutex: reads what the connection holds, answers the server's Telnet commands, and
    // keeps the data (at most kMaxTaken) or drops it. False once the connection has ended.
    bool Pull(bool keepData) {
        uint8_t buffer[512];
        while (!keepData || taken.size() < kMaxTaken) {
            const ptrdiff_t n = socket.Receive(buffer);
            if (n < 0) {
                ended.store(true);
                return false;
            }
            if (n == 0)
                break;
            for (const uint8_t byte : std::span<const uint8_t>(buffer, static_cast<size_t>(n)))
                Take(byte, keepData);
        }
        if (comPort) {
            for (std::string& note : comPort->TakeNotes())
                notes.push_back(std::move(note));
        }
        return true;
    }

    void Take(uint8_t byte, bool keepData) {
        if (!comPort) {
            if (keepData)
                taken.push_back(byte);
            return;
        }
        switch (decoder.Take(byte)) {
            case TelnetDecoder::Got::Data:
                if (keepData)
                    taken.push_back(decoder.Data());
                break;
            case TelnetDecoder::Got::Option:
                Answer(comPort->OnOption(decoder.Verb(), decoder.Option()));
                break;
            case TelnetDecoder::Got::Subnegotiation:
                Answer(comPort->OnSubnegotiation(decoder.Subnegotiation()));
                break;
            case TelnetDecoder::Got::Nothing:
                break;
        }
    }

    void Answer(const std::vector<uint8_t>& bytes) {
        if (!bytes.empty() && !socket.Send(bytes, WriteDeadline(bytes.size())))
            ended.store(true);
    }
};

namespace {

using StatePtr = std::shared_ptr<NetworkLine::State>;
using Kind = ReceiveDelivery::Kind;

class Loop {
  public:
    Loop(StatePtr st, std::shared_ptr<ThreadHandover> handover)
        : st_(std::move(st)), handover_(std::move(handover)), lock_(st_->loopMutex) {}

    void Run() {
        NetworkLine::State& st = *st_;
        while (!st.stopped.load()) {
            if (st.paused.load()) {
                st.socket.Wait(-1, false);
                continue;
            }
            // What was taken goes first: notes, then the bytes one by one.
            if (!HandOverTaken())
                return;
            if (st.paused.load())
                continue;
            // The end of the connection is told once, after the bytes that came before it; the
            // wait then keeps the rhythm of a silent line so that clear events still come.
            if (st.ended.load() && !st.vanished) {
                st.vanished = true;
                st.kind = Kind::LineGone;
                if (!Deliver())
                    return;
                continue;
            }
            const uint64_t restartsBefore = st.restarts.load();
            const auto waited = st.socket.Wait(WaitMs(st.port->TimeReceiveByte()), !st.vanished);
            if (waited == NetSocket::Waited::Woken)
                continue;  // pause, resume, stop, or a request's restart
            if (waited == NetSocket::Waited::TimedOut) {
                if (!Silence(restartsBefore))
                    return;
                continue;
            }
            std::lock_guard<std::mutex> line(st.lineMutex);
            st.Pull(true);
        }
    }

  private:
    // Releases the loop's lock for the hand-over; false when the loop is to end.
    bool Deliver() {
        lock_.unlock();
        if (handover_)
            brandwick::Deliver(st_, *handover_);
        lock_.lock();
        return !st_->stopped.load();
    }

    bool HandOverTaken() {
        NetworkLine::State& st = *st_;
        while (!st.stopped.load() && !st.paused.load()) {
            {
                std::lock_guard<std::mutex> line(st.lineMutex);
                if (!st.notes.empty()) {
                    st.kind = Kind::Note;
                    st.note = std::move(st.notes.front());
                    st.notes.erase(st.notes.begin());
                } else if (!st.taken.empty()) {
                    st.kind = Kind::Byte;
                    st.byte = st.taken.front();
                    st.taken.pop_front();
                } else {
                    return true;
                }
            }
            if (!Deliver())
                return false;
        }
        return !st.stopped.load();
    }

    bool Silence(uint64_t restartsBefore) {
        NetworkLine::State& st = *st_;
        if (st.paused.load() || !st.port->PutClearEvents())
            return true;
        // The request was written while this wait ran out: its silence starts now.
        if (st.restarts.load() != restartsBefore)
            return true;
        st.port->SetPutClearEvents(false);
        st.kind = Kind::Silence;
        return Deliver();
    }

    StatePtr st_;
    std::shared_ptr<ThreadHandover> handover_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace

NetworkLine::NetworkLine(SerialPort& port, std::shared_ptr<ThreadHandover> handover)
    : state_(std::make_shared<State>(port)), handover_(std::move(handover)) {}

NetworkLine::~NetworkLine() {
    Stop();
    std::lock_guard<std::mutex> line(state_->lineMutex);
    state_->socket.Close();
}

bool NetworkLine::Open(const PortUrl& url, const LineSettings& line, uint32_t timeoutMs,
                       const std::function<void(const std::string&)>& note,
                       PortOpenFailure& failure) {
    State& st = *state_;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!st.socket.Connect(url, deadline, failure))
        return false;
    auto fail = [&](PortOpenError error) {
        failure = {};
        failure.error = error;
        st.socket.Close();
        return false;
    };
    if (url.protocol == NetworkProtocol::Rfc2217) {
        st.comPort.emplace(line);
        auto tell = [&] {
            for (const std::string& line : st.comPort->TakeNotes())
                note(line);
            for (const std::string& line : st.notes)
                note(line);
            st.notes.clear();
        };
        const bool sent = st.socket.Send(st.comPort->Opening(), deadline);
        tell();
        if (!sent)
            return fail(PortOpenError::Closed);
        // Data before the line is set is no reply to anything: dropped.
        std::lock_guard<std::mutex> lock(st.lineMutex);
        while (!st.comPort->Ready()) {
            if (st.comPort->Refused())
                return fail(PortOpenError::NotComPort);
            if (MsUntil(deadline) == 0 ||
                st.socket.Wait(MsUntil(deadline), true) == NetSocket::Waited::TimedOut)
                return fail(PortOpenError::NoNegotiation);
            const bool open = st.Pull(false);
            tell();
            if (!open || st.ended.load())
                return fail(PortOpenError::Closed);
        }
    }
    try {
        thread_ = std::thread([st = state_, h = handover_] { Loop(st, h).Run(); });
    } catch (const std::system_error&) {
        failure = {};
        failure.error = PortOpenError::Other;
        failure.systemError = EAGAIN;
        st.socket.Close();
        return false;
    }
    return true;
}

bool NetworkLine::Write(std::span<const uint8_t> data) {
    State& st = *state_;
    std::lock_guard<std::mutex> line(st.lineMutex);
    // No answer to an earlier request may be taken for the answer to this one.
    st.taken.clear();
    if (st.ended.load() || !st.Pull(false))
        return false;
    std::vector<uint8_t> bytes;
    if (st.comPort) {
        bytes = ComPortClient::Purge();
        AppendTelnetData(bytes, data);
    } else {
        bytes.assign(data.begin(), data.end());
    }
    if (!st.socket.Send(bytes, WriteDeadline(bytes.size()))) {
        st.ended.store(true);
        st.socket.Wake();  // the loop tells the end at once
        return false;
    }
    return true;
}

uint32_t NetworkLine::Queued() {
    State& st = *state_;
    std::lock_guard<std::mutex> line(st.lineMutex);
    return static_cast<uint32_t>(st.taken.size() + st.socket.Queued());
}

void NetworkLine::SetPaused(bool paused) {
    if (state_->paused.exchange(paused) != paused)
        state_->socket.Wake();
}

bool NetworkLine::Paused() const {
    return state_->paused.load();
}

void NetworkLine::RestartWait() {
    state_->restarts.fetch_add(1);
    state_->socket.Wake();
}

void NetworkLine::Stop() {
    if (!thread_.joinable())
        return;
    State& st = *state_;
    st.stopped.store(true);
    { std::lock_guard<std::mutex> lock(st.waitMutex); }
    st.waitCv.notify_all();
    st.socket.Wake();
    {
        // Taken once the loop has left the socket.
        std::lock_guard<std::mutex> lock(st.loopMutex);
    }
    // Joining is safe only when the hand-over wait can be given up; otherwise the thread may be
    // waiting for the window thread, which is here, and ends on its own after that hand-over.
    if (handover_ && !handover_->CanPost())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace brandwick

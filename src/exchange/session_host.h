#pragma once
// Runs an instrument session against a line: carries out its requests after their pause on the
// scheduler, drives its 100 ms tick, feeds it the line's messages and silences and hands everything
// else (the new state, beeps, boxes, the progress window, the port) to one client: the window or
// the command line. Plain C++; owns nothing but its scheduled tasks.
//
// Thread use: the scheduler's thread only.
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "exchange/instrument_session.h"
#include "exchange/scheduler.h"

namespace brandwick {

// The line as the session needs it; the program implements it over the frame codec and the
// serial port.
class MessageLine {
  public:
    virtual ~MessageLine() = default;
    // Frames and writes one message (address bytes included).
    virtual void Send(std::span<const uint8_t> message) = 0;
    // Lets the receiver run so that the reply, or the silence, comes back to the host.
    virtual void LetReceiverRun() = 0;
    // The reply time-out: a request with no reply this long after it was sent is unanswered,
    // whatever else the line brought meanwhile (noise, frames that answer nothing). 0: only
    // the line's own silence counts.
    virtual int ReplyTimeoutMs() const { return 0; }
    // That time-out ran out before the line's own silence came: the line need not tell it.
    virtual void ReplyTimedOut() {}
};

class SessionClient {
  public:
    virtual ~SessionClient() = default;
    // After a verb that changed the state or produced effects: the new state and the effects
    // other than Send, in order. May run further verbs through the host.
    virtual void OnSessionUpdate(const SessionState& state, std::span<const Effect> effects) = 0;
};

class SessionHost {
  public:
    static constexpr int kTickMs = 100;

    // Starts the tick; the destructor cancels it and any request still waiting for its pause.
    SessionHost(InstrumentSession& session, Scheduler& scheduler, MessageLine& line,
                SessionClient& client);
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // Runs one verb on the session, e.g. Run([](InstrumentSession& s) { s.SwitchSection(); }),
    // then carries out what it produced.
    template <class Verb>
    void Run(Verb&& verb) {
        std::forward<Verb>(verb)(session_);
        Pump();
    }

    // The line's news: a good message, or the reply time-out.
    void OnMessage(std::span<const uint8_t> message);
    void OnSilence();

    const SessionState& State() const { return session_.State(); }
    // True while a request waits for its pause to end.
    bool RequestWaiting() const { return pendingSend_ != 0; }

    // Told of every frame or silence the session dropped as answering no request (traces).
    std::function<void(IgnoredWhy why)> onIgnored;
    // Told when the reply time-out ran out before the line's own silence came (traces).
    std::function<void()> onReplyTimeout;

  private:
    void Pump();
    void CancelWaits();
    void PauseThenLay(int ms);
    bool MaySend() const;

    InstrumentSession& session_;
    Scheduler& scheduler_;
    MessageLine& line_;
    SessionClient& client_;
    Scheduler::TaskId tick_ = 0;
    Scheduler::TaskId pendingSend_ = 0;
    Scheduler::TaskId overdue_ = 0;   // the shorter wait a request asked for
    Scheduler::TaskId deadline_ = 0;  // the reply time-out of the request on the wire
    SessionState shown_;              // the state the client saw last
};

}  // namespace brandwick

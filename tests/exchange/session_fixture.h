#pragma once
// An InstrumentSession with its two images, and helpers that drive it the way the line and
// the operator do and read back what it asked for.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "exchange/instrument_session.h"
#include "image/firmware_image.h"

namespace brandwick::testing {

using Bytes = std::vector<uint8_t>;

inline const char* EffectName(const Effect& e) {
    static constexpr const char* kNames[] = {
        "Send",       "Beep",      "OpenProgress", "CloseProgress", "ShowError",
        "ReopenPort", "ClosePort", "RefreshPorts", "Pause",         "Ignored"};
    return kNames[e.index()];
}

class SessionTest : public ::testing::Test {
  protected:
    SessionTest()
        : program(std::make_unique<FirmwareImage>()),
          data(std::make_unique<FirmwareImage>()),
          s(*program, *data) {
        FillImage(*program, 0xFF);
        FillImage(*data, 0xFF);
    }

    // Marks the program image as loaded with lastRow + 1 rows.
    void LoadProgram(uint32_t lastRow) {
        program->fileHandle.Reset(::open("/dev/null", O_RDONLY));
        program->rowCount = lastRow + 1;
        program->lastRow = lastRow;
    }

    // Takes the session's effects into the log; remembers the last request. A pause ends at
    // once (nothing happens in it) unless pauses are held; it is not logged, only counted.
    std::vector<Effect> Flush() {
        std::vector<Effect> effects;
        std::vector<Effect> batch = s.TakeEffects();
        while (!batch.empty()) {
            bool pause = false;
            for (Effect& e : batch) {
                if (std::holds_alternative<effect::Pause>(e)) {
                    pause = true;
                    ++pauses;
                    continue;
                }
                if (std::holds_alternative<effect::Ignored>(e)) {
                    ++ignored;
                    continue;
                }
                if (const auto* send = std::get_if<effect::Send>(&e)) {
                    request = send->message;
                    ++sends;
                }
                log.push_back(e);
                effects.push_back(std::move(e));
            }
            batch.clear();
            if (pause && !holdPauses) {
                s.OnPauseEnd();
                batch = s.TakeEffects();
            }
        }
        return effects;
    }
    // Ends a held pause: the request is laid now.
    void EndPause() {
        s.OnPauseEnd();
        Flush();
    }
    // The names of the effects since the last Flush, e.g. {"Beep", "ReopenPort"}.
    std::vector<std::string> EffectNames() {
        std::vector<std::string> names;
        for (const Effect& e : Flush())
            names.push_back(EffectName(e));
        return names;
    }
    // The names of every effect in the log, in order.
    std::vector<std::string> LogNames() const {
        std::vector<std::string> names;
        for (const Effect& e : log)
            names.push_back(EffectName(e));
        return names;
    }
    template <class T>
    int Count() const {
        int n = 0;
        for (const Effect& e : log)
            n += std::holds_alternative<T>(e) ? 1 : 0;
        return n;
    }
    int Beeps() const { return Count<effect::Beep>(); }
    std::vector<ErrorKind> Errors() const {
        std::vector<ErrorKind> kinds;
        for (const Effect& e : log)
            if (const auto* err = std::get_if<effect::ShowError>(&e))
                kinds.push_back(err->kind);
        return kinds;
    }
    void ClearLog() {
        Flush();
        log.clear();
        sends = 0;
    }

    // Starts a poll by address with a port that reopens.
    void StartPoll() {
        s.StartOrStopPollByAddress();
        s.OnPortOpened();
        Flush();
        ASSERT_EQ(s.State().poll, PollMode::ByAddress);
    }
    void Reply(const Bytes& message) {
        s.OnReply(message);
        Flush();
    }
    void Silence() {
        s.OnSilence();
        Flush();
    }

    // One exchange of a table: the reply (or silence) to the outstanding request, then the
    // phase and the request that must follow.
    struct Row {
        bool silence;
        Bytes reply;
        SessionPhase next;
        Bytes request;
    };
    void RunSequence(const std::vector<Row>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            if (rows[i].silence) {
                Silence();
            } else {
                Reply(rows[i].reply);
            }
            EXPECT_EQ(s.State().phase, rows[i].next);
            EXPECT_EQ(request, rows[i].request);
        }
    }

    // An instrument at address 1 found in its application and moved to its bootloader's steady
    // poll (Watching, bootloader reported: the switch offers the application).
    void ReachWatchFromApplication(uint8_t pageSize) {
        StartPoll();
        Reply({0x01, 0xFD, '1', '.', '0'});                 // identify: application
        Silence();                                          // 0x70 gets no reply
        Reply({0x01, 0x85, 0x70, 0x00});                    // repeated 0x70, bootloader answers
        Reply({0x01, 0x85, 0x00, 0x00, '1', '.', '2'});     // read bootloader version
        Reply({0x01, 0x85, 0x34, 0x00, 0x1E, 0x97, 0x02});  // query 4
        Reply({0x01, 0x85, 0x35, 0x00, pageSize});          // page size
        Reply({0x01, 0x86, 0x54, 0x00});                    // query T -> steady poll
        Reply({0x01, 0x85, 0x00, 0x00});                    // bootloader reported
        ASSERT_EQ(s.State().phase, SessionPhase::Watching);
        ASSERT_EQ(s.State().section, SectionShown::Bootloader);
        ASSERT_EQ(s.State().switchOffer, SwitchOffer::ToApplication);
        ASSERT_EQ(request, (Bytes{0x01, 0xFD}));
    }
    // An instrument at address 1 found in its bootloader, on the bootloader's own steady poll.
    void ReachWatchBootloader(uint8_t pageSize) {
        StartPoll();
        Reply({0x01, 0x85, 0x00, 0x00, '2', '.', '1'});
        Reply({0x01, 0x85, 0x34, 0x00});
        Reply({0x01, 0x85, 0x35, 0x00, pageSize});
        Reply({0x01, 0x86, 0x54, 0x00});
        Reply({0x01, 0x85, 0x00, 0x00});
        ASSERT_EQ(s.State().phase, SessionPhase::WatchingBootloader);
        ASSERT_EQ(s.State().section, SectionShown::Bootloader);
        ASSERT_EQ(request, (Bytes{0x01, 0xFD}));
    }

    std::unique_ptr<FirmwareImage> program;
    std::unique_ptr<FirmwareImage> data;
    InstrumentSession s;
    std::vector<Effect> log;
    Bytes request;  // the last request sent
    int sends = 0;
    int pauses = 0;
    int ignored = 0;          // frames dropped as answering no request
    bool holdPauses = false;  // pauses wait for EndPause
};

}  // namespace brandwick::testing

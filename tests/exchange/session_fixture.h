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
#include "link/protocol.h"
#include "support/messages.h"

namespace brandwick::testing {

using P = SessionPhase;
using Names = std::vector<std::string>;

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
        Reply(answer::Application("1.0"));             // identify: application
        Silence();                                     // 0x70 gets no reply
        Reply(answer::EnteredBootloader());            // repeated 0x70, bootloader answers
        Reply(answer::BootloaderPoll("1.2"));          // read bootloader version
        Reply(answer::Signature({0x1E, 0x97, 0x02}));  // query 4
        Reply(answer::PageSize(pageSize));             // page size
        Reply(answer::QueryT());                       // query T -> steady poll
        Reply(answer::BootloaderPoll());               // bootloader reported
        ASSERT_EQ(s.State().phase, SessionPhase::Watching);
        ASSERT_EQ(s.State().section, SectionShown::Bootloader);
        ASSERT_EQ(s.State().switchOffer, SwitchOffer::ToApplication);
        ASSERT_EQ(request, ask::Poll());
    }
    // An instrument at address 1 found in its bootloader, on the bootloader's own steady poll.
    void ReachWatchBootloader(uint8_t pageSize) {
        StartPoll();
        Reply(answer::BootloaderPoll("2.1"));
        Reply(answer::Signature({}));
        Reply(answer::PageSize(pageSize));
        Reply(answer::QueryT());
        Reply(answer::BootloaderPoll());
        ASSERT_EQ(s.State().phase, SessionPhase::WatchingBootloader);
        ASSERT_EQ(s.State().section, SectionShown::Bootloader);
        ASSERT_EQ(request, ask::Poll());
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

class SessionWriteTest : public SessionTest {
  protected:
    // A loaded program of lastRow + 1 rows, an instrument on the steady poll with its bootloader
    // reported, the write started; the request outstanding is still the poll.
    void StartWrite(uint32_t lastRow, uint8_t pageSize) {
        for (uint32_t i = 0; i < 4096; ++i)
            program->bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        LoadProgram(lastRow);
        ReachWatchFromApplication(pageSize);
        ClearLog();
        s.StartProgramWrite();
        EXPECT_EQ(EffectNames(), (Names{"Beep", "OpenProgress"}));
        EXPECT_TRUE(s.State().write.active);
        EXPECT_FALSE(s.State().writeProgramOffered);
        Reply(answer::BootloaderPoll());  // the poll's reply: the first chunk goes out
        ASSERT_EQ(s.State().phase, P::Writing);
    }
    // After a missed write reply the write first polls; the bootloader's answer lets the chunk
    // go out again.
    void AnswerLinePoll() {
        if (s.State().phase == P::Writing && request == ask::Poll())
            Reply(answer::BootloaderPoll());
    }
    void ChunkOk() {
        AnswerLinePoll();
        Reply(answer::ChunkWritten());
    }
    Bytes ChunkFor(uint8_t count, uint32_t row) const {
        Bytes m = {1,     protocol::kBootloader,     protocol::kWriteChunk,
                   count, static_cast<uint8_t>(row), static_cast<uint8_t>(row >> 8)};
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = uint64_t{row} * 16 + i;
            m.push_back(at < ImageCapacity ? program->bytes[at] : 0xFF);
        }
        return m;
    }
};

}  // namespace brandwick::testing

#pragma once
// An Exchange wired to a recording view, a port that is never opened (the codec then sends
// nothing, so the request is read from RequestBuffer) and port actions that only record.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "link/frame_codec.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace brandwick::testing {

// Runs deliveries inline; the port of these tests never opens, so it is never used.
class InlineHandover : public TWindowThreadHandover {
  public:
    bool Invoke(std::function<void()> call) override {
        call();
        return true;
    }
};

class RecordingPortActions : public PortActions {
  public:
    explicit RecordingPortActions(Exchange*& ex) : ex_(ex) {}
    bool openSucceeds = true;
    std::vector<std::string> calls;

    void ClosePort() override {
        calls.push_back("ClosePort");
        ex_->State.PollMode = PollKind::PollOff;
        ex_->State.PortFailed = true;
    }
    void OpenChosenPort() override {
        calls.push_back("OpenChosenPort");
        ex_->State.PortFailed = !openSucceeds;
    }
    void ResetWorkPage() override {
        calls.push_back("ResetWorkPage");
        ex_->ResetExchange();
    }

  private:
    Exchange*& ex_;
};

// A reply message as the codec hands it over: message, CRC, zeros.
inline Packet PacketOf(const std::vector<uint8_t>& message) {
    Packet p{};
    for (size_t i = 0; i < message.size() && i < p.size(); ++i)
        p[i] = message[i];
    if (message.size() < p.size()) {
        std::vector<uint8_t> withZero(message);
        withZero.push_back(0);
        p[message.size()] = Crc8(withZero.data(), 0, static_cast<uint8_t>(withZero.size()));
    }
    return p;
}

class ExchangeTest : public ::testing::Test {
  protected:
    ExchangeTest()
        : port(std::make_shared<InlineHandover>()),
          program(std::make_unique<FirmwareImage>()),
          data(std::make_unique<FirmwareImage>()),
          ex(codec, port, *program, *data, view),
          exPtr(&ex),
          actions(exPtr) {
        FillImage(*program, 0xFF);
        FillImage(*data, 0xFF);
        ex.SetPortActions(&actions);
        view.onClickRequestAddress = [this] { ex.RequestAddressClick(); };
        view.closeReaction = [this] { ex.ProgressFormClose(); };
    }

    // Loads a real file of rows blank rows as the program image: a write takes the file as it
    // stands on disk.
    void HoldProgramFile(uint32_t rows) {
        const std::string path = files / "program.bin";
        std::ofstream(path, std::ios::binary) << std::string(rows * 16, '\xFF');
        ASSERT_TRUE(OpenImageFile(*program, path).Loaded);
        ASSERT_EQ(program->RowCount, rows);
    }

    // Starts a poll by address with a port that opens.
    void StartPoll() {
        ex.RequestAddressClick();
        ASSERT_EQ(ex.State.PollMode, PollKind::PollByAddress);
    }
    void Reply(const std::vector<uint8_t>& message) {
        ex.ComVeltrix1NewPacketRead(PacketOf(message), static_cast<uint8_t>(message.size() + 1),
                                    true);
    }
    void Timeout() { ex.ComVeltrix1NewPacketRead(Packet{}, 0, false); }

    // The request laid by the last SendNextRequest.
    std::vector<uint8_t> Request() const {
        return {ex.State.RequestBuffer.begin(),
                ex.State.RequestBuffer.begin() + ex.State.RequestLength};
    }

    // One exchange of a table: the reply (or time-out) to the outstanding request, then the
    // step and the request that must follow.
    struct Step {
        bool timeout;
        std::vector<uint8_t> reply;
        ExchangeStep next;
        std::vector<uint8_t> request;
    };
    void RunSequence(const std::vector<Step>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            if (rows[i].timeout) {
                Timeout();
            } else {
                Reply(rows[i].reply);
            }
            EXPECT_EQ(ex.State.Step, rows[i].next);
            EXPECT_EQ(Request(), rows[i].request);
        }
    }

    // Drives a bootloader instrument at address 1 to its steady poll (StepWatch when it came
    // from its application, else StepWatchBootloader).
    void ReachWatchFromApplication(uint8_t pageSize) {
        StartPoll();
        Reply({0x01, 0xFD, '1', '.', '0'});                 // identify: application
        Timeout();                                          // 0x70 gets no reply
        Reply({0x01, 0x85, 0x70, 0x00});                    // repeated 0x70, bootloader answers
        Reply({0x01, 0x85, 0x00, 0x00, '1', '.', '2'});     // read bootloader version
        Reply({0x01, 0x85, 0x34, 0x00, 0x1E, 0x97, 0x02});  // query 4
        Reply({0x01, 0x85, 0x35, 0x00, pageSize});          // page size
        Reply({0x01, 0x86, 0x54, 0x00});                    // query T -> StepWatch
        ASSERT_EQ(ex.State.Step, ExchangeStep::StepWatch);
    }

    TComVeltrix codec;
    TComPort port;
    TempDir files;
    RecordingView view;
    std::unique_ptr<FirmwareImage> program;
    std::unique_ptr<FirmwareImage> data;
    Exchange ex;
    Exchange* exPtr;
    RecordingPortActions actions;
};

}  // namespace brandwick::testing

// Writes a 32 KiB program image in 64-byte chunks through the loader's port, receive thread, Qt
// hand-over, frame codec and exchange into the reference bootloader on the emulated ATmega2560,
// at 9600 and 115200 bit/s, and compares the time with the floor of the line: every frame's
// bytes on the wire each way at 10 bits a byte, plus the 30 ms pause before every request.
#include <QCoreApplication>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "exchange/exchange.h"
#include "link/frame_codec.h"
#include "serial/qt_handover.h"
#include "support/event_wait.h"
#include "support/recording_view.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick;
using brandwick::testing::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kImageBytes = 32 * 1024;
constexpr uint32_t kChunkBytes = 64;

class BenchPortActions : public PortActions {
  public:
    BenchPortActions(Exchange& ex, TComPort& port, TBaudRate rate)
        : ex_(ex), port_(port), rate_(rate) {}
    int comNumber = 0;
    void ClosePort() override {
        ex_.State.PollMode = PollKind::PollOff;
        ex_.State.PortFailed = true;
        if (port_.Connected()) {
            port_.SetReceiving(false);
            port_.Close();
        }
        QCoreApplication::processEvents();
    }
    void OpenChosenPort() override {
        ClosePort();
        port_.SetComNumber(comNumber);
        port_.ComProp.BaudRate = rate_;
        port_.ComProp.ByteSize = bs8;
        port_.SetTimeReceiveByte(8000);
        port_.Open();
        ex_.State.PortFailed = !port_.Connected();
    }
    void ResetWorkPage() override { ex_.ResetExchange(); }

  private:
    Exchange& ex_;
    TComPort& port_;
    TBaudRate rate_;
};

size_t FrameBytes(const uint8_t* message, size_t length) {
    std::array<uint8_t, 256> frame{};
    return EncodeFrame(message, length, frame);
}

// The floor in ms: each request's frame and its reply's frame at 10 bits a byte, plus the pause.
double FloorMs(const FirmwareImage& image, uint32_t bitsPerSecond) {
    const uint8_t reply[] = {1, 0x85, 0x31, 0x00};
    double bits = 0;
    uint32_t requests = 0;
    for (uint32_t at = 0; at < kImageBytes; at += kChunkBytes) {
        uint8_t m[6 + kChunkBytes] = {1,
                                      0x85,
                                      0x31,
                                      kChunkBytes,
                                      static_cast<uint8_t>(at / 16),
                                      static_cast<uint8_t>(at / 16 >> 8)};
        std::copy(&image.Bytes[at], &image.Bytes[at] + kChunkBytes, m + 6);
        bits += 10.0 * static_cast<double>(FrameBytes(m, sizeof m) + FrameBytes(reply, 4));
        ++requests;
    }
    return bits * 1000.0 / bitsPerSecond +
           requests * static_cast<double>(Exchange::kRequestPauseMs);
}

// One write at one line speed; false when it could not be done.
bool Run(TBaudRate rate, uint32_t bitsPerSecond, const std::string& bootloader) {
    testing::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    testing::SimProcess board;
    if (!board.Start(AVR_BOARD_EXE, {"--boot=" + bootloader}, dir.Path().string())) {
        std::fprintf(stderr, "bench_avr_write: the board did not start\n");
        return false;
    }

    auto handover = std::make_shared<QtWindowThreadHandover>();
    TComPort port(handover);
    TComVeltrix codec;
    codec.SetComPort(&port);
    testing::RecordingView view;
    auto program = std::make_unique<FirmwareImage>();
    auto data = std::make_unique<FirmwareImage>();
    FillImage(*program, 0xFF);
    FillImage(*data, 0xFF);
    for (uint32_t i = 0; i < kImageBytes; ++i)
        program->Bytes[i] = static_cast<uint8_t>(i * 31);
    program->SizeBytes = kImageBytes;
    program->RowCount = kImageBytes / ImageRowSize;
    program->LastRow = program->RowCount - 1;

    Exchange ex(codec, port, *program, *data, view);
    BenchPortActions actions(ex, port, rate);
    actions.comNumber = board.comNumber;
    ex.SetPortActions(&actions);
    view.onClickRequestAddress = [&] { ex.RequestAddressClick(); };
    Clock::time_point lastChunkDone{};
    view.closeReaction = [&] { ex.ProgressFormClose(); };
    view.onCloseProgressWindow = [&] {
        lastChunkDone = Clock::now();
        QTimer::singleShot(0, [&] { view.RunPendingClose(); });
    };

    ex.RequestAddressClick();
    if (!WaitFor([&] { return ex.State.Step == ExchangeStep::StepWatchBootloader; },
                 std::chrono::seconds(60))) {
        std::fprintf(stderr, "bench_avr_write: the bootloader never reached its steady poll\n");
        return false;
    }
    if (ex.State.WriteChunkBytes != 0 && ex.State.WriteChunkBytes != kChunkBytes)
        std::fprintf(stderr, "bench_avr_write: chunks of %u bytes\n", ex.State.WriteChunkBytes);

    const Clock::time_point start = Clock::now();
    ex.WriteProgClick();
    if (!WaitFor([&] { return !ex.WriteActive; }, std::chrono::seconds(600)) ||
        !view.errorBoxes.empty()) {
        std::fprintf(stderr, "bench_avr_write: the write did not complete\n");
        return false;
    }
    const double ms = std::chrono::duration<double, std::milli>(lastChunkDone - start).count();
    const double floorMs = FloorMs(*program, bitsPerSecond);
    ex.RequestAddressClick();  // stop the poll
    actions.ClosePort();
    codec.SetComPort(nullptr);
    board.Stop();

    std::printf("%6u bit/s  %u bytes in %u-byte chunks (%u requests)\n", bitsPerSecond, kImageBytes,
                kChunkBytes, kImageBytes / kChunkBytes);
    std::printf("              time   %9.1f ms\n", ms);
    std::printf(
        "              floor  %9.1f ms (frames each way at 10 bits a byte + %d ms a "
        "request)\n",
        floorMs, Exchange::kRequestPauseMs);
    std::printf("              ratio  %9.4f (goal <= 1.05)\n", ms / floorMs);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string dir = AVR_FIRMWARE_DIR;
    bool ok = Run(br9600, 9600, dir + "/bootloader_9600.hex");
    ok = Run(br115200, 115200, dir + "/bootloader.hex") && ok;
    return ok ? 0 : 1;
}

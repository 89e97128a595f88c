// Writes a 32 KiB program image in 64-byte chunks to the simulated instrument through the real
// port, receive thread, Qt hand-over, frame codec and exchange, and compares the time with the
// protocol's own floor: one 30 ms pause before every request.
#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "exchange/exchange.h"
#include "serial/qt_handover.h"
#include "support/event_wait.h"
#include "support/recording_view.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace brandwick;
using brandwick::testing::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

class BenchPortActions : public PortActions {
  public:
    BenchPortActions(Exchange& ex, TComPort& port) : ex_(ex), port_(port) {}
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
        port_.ComProp.BaudRate = br115200;
        port_.ComProp.ByteSize = bs8;
        port_.SetTimeReceiveByte(8000);
        port_.Open();
        ex_.State.PortFailed = !port_.Connected();
    }
    void ResetWorkPage() override { ex_.ResetExchange(); }

  private:
    Exchange& ex_;
    TComPort& port_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);

    testing::SimProcess sim;
    if (!sim.Start(INSTRUMENT_SIM_EXE, {"--start=boot", "--page-size=64"}, dir.Path().string())) {
        std::fprintf(stderr, "bench_write_sim: the simulated instrument did not start\n");
        return 1;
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
    constexpr uint32_t kImageBytes = 32 * 1024;
    for (uint32_t i = 0; i < kImageBytes; ++i)
        program->Bytes[i] = static_cast<uint8_t>(i * 31);
    program->SizeBytes = kImageBytes;
    program->RowCount = kImageBytes / ImageRowSize;
    program->LastRow = program->RowCount - 1;

    Exchange ex(codec, port, *program, *data, view);
    BenchPortActions actions(ex, port);
    actions.comNumber = sim.comNumber;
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
        std::fprintf(stderr, "bench_write_sim: the instrument never reached its steady poll\n");
        return 1;
    }
    const uint32_t chunkBytes = 64;
    const uint32_t requests = kImageBytes / chunkBytes;

    const Clock::time_point start = Clock::now();
    ex.WriteProgClick();
    if (!WaitFor([&] { return !ex.WriteActive; }, std::chrono::seconds(600)) ||
        !view.errorBoxes.empty()) {
        std::fprintf(stderr, "bench_write_sim: the write did not complete\n");
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(lastChunkDone - start).count();
    const double floorMs = requests * static_cast<double>(Exchange::kRequestPauseMs);
    ex.RequestAddressClick();  // stop the poll
    actions.ClosePort();
    codec.SetComPort(nullptr);
    sim.Stop();

    std::printf("write of %u bytes in %u-byte chunks: %u requests\n", kImageBytes, chunkBytes,
                requests);
    std::printf("time        %.1f ms\n", ms);
    std::printf("floor       %.1f ms (requests x %d ms)\n", floorMs, Exchange::kRequestPauseMs);
    std::printf("ratio       %.4f (goal <= 1.05)\n", ms / floorMs);
    return 0;
}

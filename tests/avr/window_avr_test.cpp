// The operator's whole write through the main window, against the emulated ATmega2560 running the
// reference bootloader: the speed chosen, the reference application opened, written, started,
// and the application the window just wrote answers with its own version.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "support/sim_process.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

const std::string kFirmware = AVR_FIRMWARE_DIR;
constexpr uint32_t kBootStart = 0x3E000;  // the board saves the application section only
// Hang guards only: the emulation keeps pace with the wall clock, and a busy machine may hold it.
constexpr std::chrono::seconds kLong{60};

class AvrWindowTest : public WindowTest {
  protected:
    QString Label(const char* name) const { return Find<QLabel>(name)->text(); }
    SimProcess board_;
};

TEST_F(AvrWindowTest, WrittenApplicationStartsAndAnswersWithItsVersion) {
    const std::string flash = folder_.Path() + "/flash.bin";
    const std::string hex = kFirmware + "/app_7.7.hex";
    ASSERT_TRUE(board_.Start(AVR_BOARD_EXE,
                             {"--boot=" + kFirmware + "/bootloader.hex", "--save-flash=" + flash},
                             folder_.Path() + "/config"))
        << board_.firstLine;

    // The window starts at 9600; the operator picks 115200 on the settings page, and the port is
    // taken at that speed on the way back to the work page.
    Configure(board_.comNumber, 9600, true, true);
    StartWindow();
    auto* tabs = Find<QTabWidget>("MainTab");
    tabs->setCurrentIndex(1);
    auto* speed = Find<QComboBox>("ComPortBaudRateBox");
    const int speedIndex = speed->findText(QStringLiteral("115200"));
    ASSERT_GE(speedIndex, 0);
    speed->setCurrentIndex(speedIndex);
    emit speed->activated(speedIndex);
    ASSERT_EQ(settings_->comPortBaudRate, 115200);
    tabs->setCurrentIndex(0);
    ASSERT_EQ(Label("ComPortTestUnAvailable"), QStringLiteral("открыт"));

    OpenProgramFile(hex);
    ASSERT_EQ(Label("ProgFile"), QString::fromStdString(hex));
    ASSERT_TRUE(errorBoxes_.empty()) << errorBoxes_[0].text;

    // The board has no application yet: the chip stays in its bootloader and answers the poll.
    Find<QPushButton>("RequestAddress")->click();
    ASSERT_TRUE(WaitFor([&] { return Label("WeAreIn") == QStringLiteral(" в загрузчике"); }, kLong))
        << Label("WeAreIn").toStdString();
    EXPECT_EQ(Label("BootLoaderSoftVersion"), QStringLiteral(" 1.2"));
    EXPECT_NE(Label("ApplicationSoftVersion"), QStringLiteral(" 7.7"));
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }, kLong));

    RunWrite();
    EXPECT_TRUE(errorBoxes_.empty()) << errorBoxes_[0].text;
    // The bar rose to 100% before the closed window put it back.
    EXPECT_NE(std::find(progressSeen_.begin(), progressSeen_.end(), 100), progressSeen_.end());
    EXPECT_EQ(Find<QProgressBar>("ProcProgressBar")->value(), 0);

    // The poll runs on in the bootloader; from there the operator starts the application.
    auto* section = Find<QPushButton>("ChangeProgrammSection");
    ASSERT_TRUE(WaitFor(
        [&] {
            return section->isEnabled() &&
                   section->text() == QStringLiteral("Перейти в приложение");
        },
        kLong));
    // Until the application answers a poll's first request, the label says the version is not
    // known yet.
    EXPECT_EQ(Label("ApplicationSoftVersion"), QStringLiteral("??????"));
    section->click();
    ASSERT_TRUE(WaitFor([&] { return Label("WeAreIn") == QStringLiteral(" в приложении"); }, kLong))
        << Label("WeAreIn").toStdString();

    // The running application's version is read when a poll starts, so the operator polls anew.
    // The start of a poll takes the chip into its bootloader; one more switch starts the
    // application again, and the window shows it running with its version.
    auto* poll = Find<QPushButton>("RequestAddress");
    poll->click();
    ASSERT_EQ(poll->text(), QStringLiteral("Начать опрос по сетевому адресу"));
    poll->click();
    EXPECT_TRUE(
        WaitFor([&] { return Label("ApplicationSoftVersion") == QStringLiteral(" 7.7"); }, kLong))
        << Label("ApplicationSoftVersion").toStdString();
    ASSERT_TRUE(WaitFor(
        [&] {
            return section->isEnabled() &&
                   section->text() == QStringLiteral("Перейти в приложение");
        },
        kLong));
    section->click();
    EXPECT_TRUE(WaitFor([&] { return Label("WeAreIn") == QStringLiteral(" в приложении"); }, kLong))
        << Label("WeAreIn").toStdString();
    EXPECT_EQ(Label("ApplicationSoftVersion"), QStringLiteral(" 7.7"));
    EXPECT_TRUE(errorBoxes_.empty()) << errorBoxes_[0].text;

    // The flash holds the image's bytes and nothing else.
    StopWindow();
    EXPECT_EQ(board_.Stop(), 0);
    const std::vector<uint8_t> saved = ReadFileBytes(flash);
    ASSERT_EQ(saved.size(), kBootStart);
    auto image = std::make_unique<FirmwareImage>();
    FillImage(*image, 0xFF);
    const ImageOpenOutcome outcome = OpenImageFile(*image, hex);
    ASSERT_TRUE(outcome.loaded) << outcome.errorText;
    ASSERT_GT(image->sizeBytes, 0u);
    for (uint32_t i = 0; i < kBootStart; ++i) {
        const uint8_t want = i < image->sizeBytes ? image->bytes[i] : 0xFF;
        ASSERT_EQ(saved[i], want) << "flash byte 0x" << std::hex << i;
    }
}

}  // namespace
}  // namespace brandwick::testing

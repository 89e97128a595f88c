// Every caption, label, edit and check-box text of both pages and of the progress window fits its
// control in the font the windows use: measured with QFontMetrics against the room the style
// leaves for text in the control.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <string>
#include <vector>

#include "app/widget_style.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// QLineEdit keeps this much room on each side of its text inside the style's contents.
constexpr int kLineEditHorizontalMargin = 2;
constexpr int kLineEditVerticalMargin = 1;

struct Room {
    QString text;
    QFont font;
    QRect space;  // where the control draws its text
};

Room RoomOf(QWidget* widget) {
    QStyle* style = widget->style();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return {label->text(), label->font(), label->contentsRect()};
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return {check->text(), check->font(),
                style->subElementRect(QStyle::SE_CheckBoxContents, &option, check)};
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return {button->text(), button->font(),
                style->subElementRect(QStyle::SE_PushButtonContents, &option, button)};
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        return {edit->text(), edit->font(),
                contents.adjusted(kLineEditHorizontalMargin, kLineEditVerticalMargin,
                                  -kLineEditHorizontalMargin, -kLineEditVerticalMargin)};
    }
    if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        // The title may take the box's width less the frame's corners.
        const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box);
        QFontMetrics metrics(box->font());
        return {box->title(), box->font(), QRect(0, 0, box->width() - 2 * frame, metrics.height())};
    }
    ADD_FAILURE() << "no measure for " << widget->objectName().toStdString();
    return {};
}

// Whether the text's ink and advance fit the room; the figures go to the failure message.
::testing::AssertionResult Fits(const QString& name, const Room& room) {
    const QFontMetrics metrics(room.font);
    const QRect ink = metrics.tightBoundingRect(room.text);
    const int width = std::max(metrics.horizontalAdvance(room.text), ink.right() + 1);
    const int height = ink.height();
    const std::string figures =
        name.toStdString() + " \"" + room.text.toStdString() + "\" in " +
        QFontInfo(room.font).family().toStdString() + " " + std::to_string(room.font.pixelSize()) +
        " px: " + std::to_string(width) + " x " + std::to_string(height) + " for " +
        std::to_string(room.space.width()) + " x " + std::to_string(room.space.height());
    if (width <= room.space.width() && height <= room.space.height())
        return ::testing::AssertionSuccess() << figures;
    return ::testing::AssertionFailure() << figures;
}

class TextFitTest : public WindowTest {};

TEST_F(TextFitTest, EveryTextFitsItsControl) {
    Configure(1, 9600, true, true);
    StartWindow();
    Progress().ShowProgress(100);  // the widest percentage

    std::vector<QString> names = {
        // Work page.
        "ComPortTestLabel", "ComPortTest", "ComPortTestUnAvailable", "TestButton_1",
        "AutoDetectionLabel", "NetAddressLabel", "NetAddress", "SerialNumberLabel", "SerialNumber",
        "RequestAddress", "RequestSerial", "BootLoaderSoftVersionLabel", "BootLoaderSoftVersion",
        "ApplicationSoftVersionLabel", "ApplicationSoftVersion", "ChangeProgrammSection",
        "WeAreInLabel", "WeAreIn", "OpenProgFile", "ProgFile", "OpenDataFile", "DataFile",
        "WriteProg", "WriteData",
        // Settings page.
        "NastrComGroupBox", "ComPortNumberLabel", "NastrUsbPortsOnlyCheckBox",
        "NastrUSBPortsAutoDetectionCheckBox", "NastrComBaudRateGroupBox", "ComPortBaudRateLabel",
        // Progress window.
        "ProcessStageLabel", "ProcessStage", "Cancel"};
    for (int i = 1; i <= 20; ++i)
        names.push_back(QStringLiteral("Label%1").arg(i));

    int measured = 0;
    for (const QString& name : names) {
        QWidget* widget = Form().findChild<QWidget*>(name);
        if (widget == nullptr)
            widget = Progress().findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        const Room room = RoomOf(widget);
        if (room.text.isEmpty())
            continue;  // nothing shown yet
        EXPECT_TRUE(Fits(name, room));
        ++measured;
    }
    // The captions, the check boxes and the progress window at the least.
    EXPECT_GE(measured, 40);
}

// The write's figures and its note at their widest: the largest image, a slow line, resends.
TEST_F(TextFitTest, WriteFiguresAndNoteFitAtTheirWidest) {
    Configure(1, 9600, true, true);
    StartWindow();
    Progress().ShowFigures(QStringLiteral("Записано 1024000 из 1024000 байт · 99,9 КБ/с"),
                           QStringLiteral("Осталось 99999 с · повторов: 9999"));
    Form().SetCaption(Control::LastWriteNote, "Записано 1024000 байт за 9999,9 с");
    for (QWidget* widget : {Progress().findChild<QWidget*>(QStringLiteral("WriteAmount")),
                            Progress().findChild<QWidget*>(QStringLiteral("WriteRemaining")),
                            Form().findChild<QWidget*>(QStringLiteral("WriteDone"))}) {
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(Fits(widget->objectName(), RoomOf(widget)));
    }
}

// The layout was drawn for a narrow bitmap sans; the font that stands in must be installed, or
// the texts fall back to the general sans and run out of their controls.
TEST(WindowFont, FallbackFamilyIsInstalled) {
    const QFont font = PixelFont(16, true);
    const QString family = QFontInfo(font).family();
    EXPECT_TRUE(family == QStringLiteral("MS Sans Serif") ||
                family == QString::fromLatin1(kFallbackFontFamily))
        << family.toStdString();
}

}  // namespace
}  // namespace brandwick::testing

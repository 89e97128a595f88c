// The window as the operator first sees it: every control at its place with its caption, hint,
// colour, font and cursor; the hidden test controls; the titles and the shown size.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "window_fixture.h"

namespace brandwick::testing {
namespace {

enum class Kind { Label, Edit, Button, HandButton, Combo, Check, Group };

struct Place {
    const char* Name;
    Kind What;
    const char* Parent;
    QRect Geometry;
    const char* Caption;  // nullptr: the start routine sets it
    const char* Hint;
    int PixelSize;
    const char* Background;  // nullptr: not painted
};

const Place kPlaces[] = {
    {"ComPortTestLabel", Kind::Label, "WorkPage", {2, 8, 162, 20}, "COM порт", "", 15, "#ffff00"},
    {"ComPortTest",
     Kind::Label,
     "WorkPage",
     {174, 8, 41, 20},
     nullptr,
     "Номер COM порта",
     15,
     nullptr},
    {"ComPortTestUnAvailable",
     Kind::Label,
     "WorkPage",
     {223, 8, 187, 20},
     nullptr,
     nullptr,
     15,
     nullptr},
    {"TestButton_1", Kind::Button, "WorkPage", {284, 8, 122, 20}, "TestButton_1", "", 15, nullptr},
    {"AutoDetectionLabel",
     Kind::Label,
     "WorkPage",
     {416, 7, 215, 20},
     "Автоопределение",
     "Включено автоопределение USB портов",
     15,
     "#ffff00"},
    {"NetAddressLabel",
     Kind::Label,
     "WorkPage",
     {2, 41, 161, 20},
     "Сетевой адрес:",
     "",
     15,
     "#ffff00"},
    {"NetAddress",
     Kind::Edit,
     "WorkPage",
     {169, 37, 138, 24},
     nullptr,
     "Сетевой адрес прибора, десятичный",
     15,
     nullptr},
    {"SerialNumberLabel",
     Kind::Label,
     "WorkPage",
     {320, 41, 162, 20},
     "Заводской номер:",
     "",
     15,
     "#ffff00"},
    {"SerialNumber",
     Kind::Edit,
     "WorkPage",
     {488, 37, 138, 24},
     nullptr,
     "Заводской номер прибора, десятичный",
     15,
     nullptr},
    {"RequestAddress",
     Kind::HandButton,
     "WorkPage",
     {2, 78, 629, 24},
     "Начать опрос по сетевому адресу",
     "Начать/остановить опрос по сетевому адресу",
     15,
     nullptr},
    {"RequestSerial",
     Kind::HandButton,
     "WorkPage",
     {0, 117, 630, 24},
     "Начать опрос по серийному номеру",
     "Начать/остановить опрос по серийному номеру",
     15,
     nullptr},
    {"BootLoaderSoftVersionLabel",
     Kind::Label,
     "WorkPage",
     {2, 148, 273, 20},
     "Версия ПО загрузчика:",
     "",
     15,
     "#ffff00"},
    {"BootLoaderSoftVersion",
     Kind::Label,
     "WorkPage",
     {284, 148, 347, 20},
     "",
     "Версия ПО загрузчика",
     15,
     "#ffffff"},
    {"ApplicationSoftVersionLabel",
     Kind::Label,
     "WorkPage",
     {2, 180, 273, 21},
     "Версия ПО приложения:",
     "",
     15,
     "#ffff00"},
    {"ApplicationSoftVersion",
     Kind::Label,
     "WorkPage",
     {284, 180, 347, 21},
     "",
     "Версия ПО приложения",
     15,
     "#ffffff"},
    {"ChangeProgrammSection",
     Kind::HandButton,
     "WorkPage",
     {0, 215, 630, 24},
     "Перейти в другую секцию программы",
     "Перейти в другую секцию программы",
     15,
     nullptr},
    {"WeAreInLabel",
     Kind::Label,
     "WorkPage",
     {2, 251, 273, 20},
     "Мы сейчас находимся:",
     "",
     15,
     "#ffff00"},
    {"WeAreIn",
     Kind::Label,
     "WorkPage",
     {284, 251, 347, 20},
     "",
     "В какой секции программы мы находимся",
     15,
     "#ffffff"},
    {"OpenProgFile",
     Kind::HandButton,
     "WorkPage",
     {0, 286, 630, 24},
     "Открыть файл прошивки",
     "Открыть файл с прошивкой (память программ)",
     15,
     nullptr},
    {"ProgFile",
     Kind::Label,
     "WorkPage",
     {0, 319, 630, 20},
     "",
     "Файл прошивки (программа)",
     15,
     "#ffffff"},
    {"OpenDataFile",
     Kind::HandButton,
     "WorkPage",
     {0, 345, 630, 24},
     "Открыть файл данных",
     "Открыть файл с данными (память данных)",
     15,
     nullptr},
    {"DataFile", Kind::Label, "WorkPage", {0, 377, 630, 20}, "", "Файл данных", 15, "#ffffff"},
    {"WriteProg",
     Kind::HandButton,
     "WorkPage",
     {0, 416, 630, 28},
     "Записать программу",
     "Запись памяти программ",
     15,
     nullptr},
    {"WriteData",
     Kind::HandButton,
     "WorkPage",
     {0, 462, 630, 28},
     "Записать данные",
     "Запись памяти данных",
     15,
     nullptr},
    {"NastrComGroupBox",
     Kind::Group,
     "SettingsPage",
     {8, 8, 309, 188},
     "Порт",
     "Номер COM порта",
     16,
     nullptr},
    {"ComPortNumberLabel",
     Kind::Label,
     "NastrComGroupBox",
     {7, 33, 292, 19},
     "Номер COM порта:",
     "",
     16,
     "#ffff00"},
    {"ComPortNumberBox",
     Kind::Combo,
     "NastrComGroupBox",
     {7, 65, 292, 24},
     nullptr,
     "Изменить номер COM порта",
     16,
     nullptr},
    {"NastrUsbPortsOnlyCheckBox",
     Kind::Check,
     "NastrComGroupBox",
     {7, 111, 292, 26},
     "Только USB-порты",
     "Используем только USB-порты",
     16,
     nullptr},
    {"NastrUSBPortsAutoDetectionCheckBox",
     Kind::Check,
     "NastrComGroupBox",
     {7, 156, 292, 14},
     "Автоопределение USB-порта Вельтрикс",
     "Автоматически находим USB-порт",
     16,
     nullptr},
    {"NastrComBaudRateGroupBox",
     Kind::Group,
     "SettingsPage",
     {331, 8, 284, 116},
     "Скорость обмена",
     "Скорость работы COM порта",
     16,
     nullptr},
    {"ComPortBaudRateLabel",
     Kind::Label,
     "NastrComBaudRateGroupBox",
     {7, 33, 268, 19},
     "Скорость COM порта:",
     "",
     16,
     "#ffff00"},
    {"ComPortBaudRateBox",
     Kind::Combo,
     "NastrComBaudRateGroupBox",
     {7, 65, 268, 24},
     nullptr,
     "Изменить скорость COM порта",
     16,
     nullptr},
};

QString TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    return {};
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, EveryControlAtItsPlaceWithCaptionHintColourAndFont) {
    StartWindow();
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.Name);
        auto* w = Form().findChild<QWidget*>(QString::fromLatin1(p.Name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(p.Parent));
        EXPECT_EQ(w->geometry(), p.Geometry);
        if (p.Caption) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(p.Caption));
        }
        if (p.Hint) {
            EXPECT_EQ(w->toolTip(), QString::fromUtf8(p.Hint));
        }
        EXPECT_EQ(w->font().pixelSize(), p.PixelSize);
        if (p.What == Kind::Group) {
            EXPECT_TRUE(w->font().bold());
        }
        if (p.What == Kind::HandButton) {
            EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
        }
        if (p.What == Kind::Button) {
            EXPECT_NE(w->cursor().shape(), Qt::PointingHandCursor);
        }
        if (p.Background) {
            EXPECT_TRUE(w->autoFillBackground());
            EXPECT_EQ(w->palette().color(QPalette::Window).name(), QLatin1String(p.Background));
        }
        if (p.What == Kind::Label) {
            EXPECT_EQ(qobject_cast<QLabel*>(w)->textFormat(), Qt::PlainText);
        }
    }
    // List entries 16 pixels high.
    EXPECT_EQ(Find<QComboBox>("ComPortBaudRateBox")->view()->sizeHintForRow(0), 16);
    EXPECT_EQ(Find<QComboBox>("ComPortNumberBox")->view()->sizeHintForRow(0), 16);
    // Centred labels.
    EXPECT_TRUE(Find<QLabel>("ComPortTest")->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(Find<QLabel>("AutoDetectionLabel")->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(Find<QLabel>("WeAreIn")->alignment() & Qt::AlignHCenter);
}

TEST_F(LayoutTest, HiddenTestControlsAndTheirGrid) {
    StartWindow();
    ASSERT_EQ(Form().GridLabels.size(), 20u);
    const int tops[] = {527, 546, 566, 585};
    const int lefts[] = {0, 111, 221, 332, 442};
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        auto* label = Form().findChild<QLabel*>(QStringLiteral("Label%1").arg(n));
        ASSERT_NE(label, nullptr);
        // Numbered down each column.
        EXPECT_EQ(label->geometry(), QRect(lefts[(n - 1) / 4], tops[(n - 1) % 4], 98, 16));
        EXPECT_EQ(label->text(), QStringLiteral("Label%1").arg(n));
        EXPECT_TRUE(label->isHidden());
    }
    EXPECT_TRUE(Find<QPushButton>("TestButton_1")->isHidden());
    const int before = Form().BeepCount();
    Form().TestButton_1Click();
    EXPECT_EQ(Form().BeepCount(), before + 1);
}

TEST_F(LayoutTest, TitlesPagesAndShownSize) {
    StartWindow();
    EXPECT_EQ(Form().windowTitle(), QStringLiteral("Brandwick, версия 1.4"));
    // The application's own name (the task-bar text) is set by the start-up, not the window.
    QTabWidget* tab = Find<QTabWidget>("MainTab");
    ASSERT_EQ(tab->count(), 2);
    EXPECT_EQ(tab->tabText(0), QStringLiteral("Работа"));
    EXPECT_EQ(tab->tabText(1), QStringLiteral("Настройка"));
    EXPECT_EQ(tab->currentIndex(), 0);
    EXPECT_EQ(tab->toolTip(), QStringLiteral("Работа с прибором"));
    EXPECT_EQ(tab->font().pixelSize(), 19);
    EXPECT_EQ(tab->tabBar()->font().pixelSize(), 19);
    EXPECT_EQ(tab->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Form().font().pixelSize(), 11);
    // Shown: the page control takes 639 x 532 and the window fits it.
    EXPECT_EQ(tab->geometry(), QRect(0, 14, 639, 532));
    EXPECT_EQ(Form().size(), QSize(639, 546));
    // Centred on the screen.
    const QRect screen = Form().screen()->geometry();
    const QRect frame = Form().frameGeometry();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
}

TEST_F(LayoutTest, ProgressWindowLayoutAndFrame) {
    StartWindow();
    ProgressWindow& p = Progress();
    EXPECT_EQ(p.size(), QSize(350, 200));
    EXPECT_EQ(p.minimumSize(), p.maximumSize());
    const Qt::WindowFlags flags = p.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(p.font().pixelSize(), 13);
    const struct {
        QWidget* Control;
        QRect Geometry;
        const char* Text;
        const char* Hint;
    } controls[] = {
        {p.ProcessStageLabel, {25, 30, 190, 30}, "Завершено, %:", ""},
        {p.ProcessStage, {250, 30, 75, 30}, "0%", "Степень завершения процесса"},
        {p.ProcProgressBar, {25, 72, 300, 25}, nullptr, "Степень завершения процесса"},
        {p.Cancel, {75, 112, 200, 35}, "Отмена", "Прервать операцию записи"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.Control->objectName().toStdString());
        EXPECT_EQ(c.Control->geometry(), c.Geometry);
        if (c.Text) {
            EXPECT_EQ(TextOf(c.Control), QString::fromUtf8(c.Text));
        }
        EXPECT_EQ(c.Control->toolTip(), QString::fromUtf8(c.Hint));
    }
    EXPECT_EQ(p.ProcessStageLabel->palette().color(QPalette::Window).name(), "#ffff00");
    EXPECT_EQ(p.ProcessStage->palette().color(QPalette::Window).name(), "#00ff00");
    EXPECT_EQ(p.ProcProgressBar->value(), 0);
}

// The progress window comes up over the poll button without a loop of its own, and cannot be
// closed by the operator (no close box, Esc, a close request). Its close reaction's three beeps
// are the session's (session_test).
TEST_F(LayoutTest, ProgressWindowPlacementAndOnlyTheJobClosesIt) {
    StartWindow();
    Form().OpenProgress("Запись памяти программ");
    ASSERT_TRUE(WaitFor([&] { return Progress().isVisible(); }));
    EXPECT_EQ(Progress().windowTitle(), QStringLiteral("Запись памяти программ"));
    EXPECT_TRUE(Progress().isModal());
    const QPoint shownAt = Progress().pos();
    QWidget* focused = Progress().focusWidget();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&Progress(), &esc);
    const bool visibleAfterEsc = Progress().isVisible();
    Progress().close();
    const bool visibleAfterClose = Progress().isVisible();
    // Dragged past the main window's bottom right corner it stops at that corner.
    const QRect main = Form().frameGeometry();
    Progress().move(main.right() + 200, main.bottom() + 200);
    WaitFor([&] { return Progress().frameGeometry().bottom() <= main.bottom(); },
            std::chrono::seconds(5));
    const QRect draggedTo = Progress().frameGeometry();
    Form().CloseProgress();

    const QPoint origin = Form().mapToGlobal(QPoint(0, 0));
    // Centred on RequestAddress (2 + 629/2 - 350/2), at its top (78).
    EXPECT_EQ(shownAt, origin + QPoint(141, 78));
    EXPECT_EQ(focused, Find<QPushButton>("Cancel"));
    EXPECT_TRUE(visibleAfterEsc);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(draggedTo.x() + draggedTo.width(), main.x() + main.width());
    EXPECT_EQ(draggedTo.y() + draggedTo.height(), main.y() + main.height());
    EXPECT_FALSE(Progress().isVisible());
}

}  // namespace
}  // namespace brandwick::testing

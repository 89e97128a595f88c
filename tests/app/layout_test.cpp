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
#include <QRegularExpression>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include "app/widget_style.h"
#include "app/window_layout.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// The texts each control starts with; where and how it is drawn comes from the layout table.
struct Texts {
    // The object name, by which Find() looks the control up.
    const char* name;
    const char* caption;  // nullptr: the start routine sets it
    // An empty string demands an empty tool tip, while nullptr leaves the tool tip unchecked.
    const char* hint;
};

// Read by the last loop of EveryControlAtItsPlaceWithCaptionHintColourAndFont. A row with nullptr
// for both texts, such as ComPortTestUnAvailable, still proves that the control exists.
const Texts kTexts[] = {
    {"ComPortTestLabel", "COM порт", ""},
    {"ComPortTest", nullptr, "Номер COM порта"},
    {"ComPortTestUnAvailable", nullptr, nullptr},
    {"TestButton_1", "TestButton_1", ""},
    {"AutoDetectionLabel", "Автоопределение", "Включено автоопределение USB портов"},
    {"NetAddressLabel", "Сетевой адрес:", ""},
    {"NetAddress", nullptr, "Сетевой адрес прибора, десятичный"},
    {"SerialNumberLabel", "Заводской номер:", ""},
    {"SerialNumber", nullptr, "Заводской номер прибора, десятичный"},
    {"RequestAddress", "Начать опрос по сетевому адресу",
     "Начать/остановить опрос по сетевому адресу"},
    {"RequestSerial", "Начать опрос по серийному номеру",
     "Начать/остановить опрос по серийному номеру"},
    {"BootLoaderSoftVersionLabel", "Версия ПО загрузчика:", ""},
    {"BootLoaderSoftVersion", "", "Версия ПО загрузчика"},
    {"ApplicationSoftVersionLabel", "Версия ПО приложения:", ""},
    {"ApplicationSoftVersion", "", "Версия ПО приложения"},
    {"ChangeProgrammSection", "Перейти в другую секцию программы",
     "Перейти в другую секцию программы"},
    {"WeAreInLabel", "Мы сейчас находимся:", ""},
    {"WeAreIn", "", "В какой секции программы мы находимся"},
    {"OpenProgFile", "Открыть файл прошивки", "Открыть файл с прошивкой (память программ)"},
    {"ProgFile", "", "Файл прошивки (программа)"},
    {"OpenDataFile", "Открыть файл данных", "Открыть файл с данными (память данных)"},
    {"DataFile", "", "Файл данных"},
    {"WriteProg", "Записать программу", "Запись памяти программ"},
    {"WriteData", "Записать данные", "Запись памяти данных"},
    {"NastrComGroupBox", "Порт", "Номер COM порта"},
    {"ComPortNumberLabel", "Номер COM порта:", ""},
    {"ComPortNumberBox", nullptr, "Изменить номер COM порта"},
    {"NastrUsbPortsOnlyCheckBox", "Только USB-порты", "Используем только USB-порты"},
    {"NastrUSBPortsAutoDetectionCheckBox", "Автоопределение USB-порта Вельтрикс",
     "Автоматически находим USB-порт"},
    {"NastrComBaudRateGroupBox", "Скорость обмена", "Скорость работы COM порта"},
    {"ComPortBaudRateLabel", "Скорость COM порта:", ""},
    {"ComPortBaudRateBox", nullptr, "Изменить скорость COM порта"},
};

// Values the layout defines, written out here as well: a wrong number in the shared table would
// otherwise pass unseen.
const struct {
    const char* name;
    // Left, top, width and height in the parent's coordinates: RequestAddress covers x from 2 to
    // 630 (2 + 629 - 1).
    QRect geometry;
} kKeyPlaces[] = {
    {"RequestAddress", {2, 78, 629, 24}},   {"SerialNumber", {488, 37, 138, 24}},
    {"WriteProg", {0, 416, 630, 28}},       {"WriteData", {0, 462, 630, 28}},
    {"NastrComGroupBox", {8, 8, 309, 188}}, {"NastrComBaudRateGroupBox", {331, 8, 284, 116}},
    {"ComPortNumberBox", {7, 65, 292, 24}}, {"Label1", {0, 527, 98, 16}},
    {"Label20", {442, 585, 98, 16}},
};

// The table's name is a pointer with a length, so the length is passed on instead of relying on a
// closing zero byte.
QString NameOf(const ControlPlace& place) {
    return QString::fromLatin1(place.name.data(), qsizetype(place.name.size()));
}

// The casts give nullptr for a wrong class, which turns into false. They accept subclasses too, so
// a control may be a class derived from the Qt one.
bool IsKind(QWidget* w, ControlKind kind) {
    switch (kind) {
        case ControlKind::Tab:
            return qobject_cast<QTabWidget*>(w);
        case ControlKind::Page:
            // A page must be a plain QWidget. A cast would prove nothing here, as every control is
            // a QWidget, so the exact class is compared.
            return w->metaObject() == &QWidget::staticMetaObject;
        case ControlKind::Group:
            return qobject_cast<QGroupBox*>(w);
        case ControlKind::Label:
        case ControlKind::CentredLabel:
            // Both label kinds share one class; the caller tells them apart by their alignment.
            return qobject_cast<QLabel*>(w);
        case ControlKind::Edit:
            return qobject_cast<QLineEdit*>(w);
        case ControlKind::Button:
        case ControlKind::HandButton:
            // Both button kinds share one class; the caller tells them apart by the cursor shape.
            return qobject_cast<QPushButton*>(w);
        case ControlKind::Combo:
            return qobject_cast<QComboBox*>(w);
        case ControlKind::Check:
            return qobject_cast<QCheckBox*>(w);
    }
    // Reached only for a value that matches no case above, so an unhandled kind fails the caller's
    // check.
    return false;
}

// Tries one class after another, since Qt has no common text accessor for widgets.
QString TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    // QAbstractButton is the base of both push buttons and check boxes, so this one branch serves
    // the two.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    // Other classes, combo boxes among them, give an empty string. Their rows in kTexts therefore
    // need nullptr as the caption, or a real caption would be compared with nothing.
    return {};
}

// Adds nothing to the fixture; TEST_F takes the suite's name from the class.
class LayoutTest : public WindowTest {};

// Checks in both directions: first that each table entry has a matching widget, then that the
// holders' direct children are in the table. The literal values after that do not come from the
// table, so an error shared by the table and the window still shows.
TEST_F(LayoutTest, EveryControlAtItsPlaceWithCaptionHintColourAndFont) {
    StartWindow();
    QTabWidget* tab = Find<QTabWidget>("MainTab");
    for (const ControlPlace& place : WindowLayout()) {
        SCOPED_TRACE(place.name);
        auto* w = Form().findChild<QWidget*>(NameOf(place));
        // ASSERT rather than EXPECT, because the lines below dereference w. It ends the whole
        // test, not just this entry.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsKind(w, place.kind));
        if (place.kind == ControlKind::Page) {
            // QTabWidget keeps its pages inside an internal stack widget, so a page's parent is
            // not MainTab itself. indexOf() gives -1 for a widget that is not one of the tabs.
            EXPECT_GE(tab->indexOf(w), 0);
        } else {
            EXPECT_EQ(w->parentWidget()->objectName(),
                      QString::fromLatin1(place.parent.data(), qsizetype(place.parent.size())));
        }
        // The page control's size follows its contents once shown (TitlesPagesAndShownSize).
        if (place.kind != ControlKind::Page && place.kind != ControlKind::Tab) {
            // geometry() is relative to the parent widget, which the check above has just pinned
            // down; the same numbers under another parent would be another place on the window.
            EXPECT_EQ(w->geometry(), QRect(place.left, place.top, place.width, place.height));
        }
        // Checked even where the entry's own pixelSize is 0. A font set in points reports a pixel
        // size of -1 and would fail here.
        EXPECT_EQ(w->font().pixelSize(), EffectivePixelSize(place.name));
        if (place.pixelSize != 0) {
            // The table's bold flag is compared only for entries that set their own font size.
            EXPECT_EQ(w->font().bold(), place.bold);
        }
        if (place.kind == ControlKind::Group) {
            // Group boxes must be bold whatever their pixelSize entry says, so this stands outside
            // the condition above.
            EXPECT_TRUE(w->font().bold());
        }
        if (place.kind == ControlKind::HandButton) {
            EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
        }
        if (place.kind == ControlKind::Button) {
            EXPECT_NE(w->cursor().shape(), Qt::PointingHandCursor);
        }
        // The port test's two labels take the colour of the port's state once started.
        const bool paintedByStart =
            place.name == "ComPortTest" || place.name == "ComPortTestUnAvailable";
        if (place.background && !paintedByStart) {
            // Edits and boxes fill their text area; labels their whole face.
            const bool text = place.kind == ControlKind::Edit || place.kind == ControlKind::Combo;
            // Each kind is compared in the palette role that it fills. name() gives the colour as
            // #rrggbb, which makes a failure readable and leaves the alpha out.
            EXPECT_EQ(w->palette().color(text ? QPalette::Base : QPalette::Window).name(),
                      ColourValue(*place.background).name());
            if (!text) {
                // A label does not fill its background by default, so the right palette colour
                // alone could pass while the operator sees none of it.
                EXPECT_TRUE(w->autoFillBackground());
            }
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // With Qt's automatic format, a text that looks like markup would be rendered as rich
            // text instead of being shown as it is.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // Comparing two booleans tests both ways: a centred label must have the flag, and a
            // plain label must not.
            EXPECT_EQ(bool(label->alignment() & Qt::AlignHCenter),
                      place.kind == ControlKind::CentredLabel);
        }
    }
    // Every named control on the pages has its place in the table.
    for (const char* holder :
         {"WorkPage", "SettingsPage", "NastrComGroupBox", "NastrComBaudRateGroupBox"}) {
        // Direct children only: the parts inside a combo box are left out, and the controls within
        // the group boxes are reached because those boxes are holders themselves.
        for (QWidget* w :
             Find<QWidget>(holder)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(w->objectName().toStdString());
            // Stays false unless some entry's name equals the child's, so a control added to a
            // holder without a table entry fails here.
            bool listed = false;
            for (const ControlPlace& place : WindowLayout())
                listed = listed || NameOf(place) == w->objectName();
            EXPECT_TRUE(listed);
        }
    }

    for (const auto& key : kKeyPlaces) {
        SCOPED_TRACE(key.name);
        EXPECT_EQ(Find<QWidget>(key.name)->geometry(), key.geometry);
    }
    // The pages' fonts and the painted backgrounds, written out.
    EXPECT_EQ(Find<QPushButton>("WriteProg")->font().pixelSize(), 15);
    EXPECT_EQ(Find<QLabel>("NetAddressLabel")->font().pixelSize(), 15);
    for (const char* name : {"NastrComGroupBox", "ComPortNumberBox", "ComPortBaudRateLabel"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Find<QWidget>(name)->font().pixelSize(), 16);
        EXPECT_TRUE(Find<QWidget>(name)->font().bold());
    }
    // The colours are literal strings here, so a wrong result from ColourValue(), which the loop
    // above trusts, would show.
    EXPECT_EQ(Find<QLabel>("NetAddressLabel")->palette().color(QPalette::Window).name(), "#ffff00");
    EXPECT_EQ(Find<QLabel>("ComPortNumberLabel")->palette().color(QPalette::Window).name(),
              "#ffff00");
    EXPECT_EQ(Find<QLabel>("WeAreIn")->palette().color(QPalette::Window).name(), "#ffffff");
    EXPECT_EQ(Find<QLabel>("Label7")->palette().color(QPalette::Window).name(), "#ffffff");

    for (const Texts& t : kTexts) {
        SCOPED_TRACE(t.name);
        QWidget* w = Find<QWidget>(t.name);
        ASSERT_NE(w, nullptr);
        // Tests the pointer, not the text: an empty caption is still compared and must be empty on
        // the control.
        if (t.caption) {
            // The captions hold Cyrillic letters, so they need UTF-8 decoding; the Latin-1 used
            // for object names would garble them.
            EXPECT_EQ(TextOf(w), QString::fromUtf8(t.caption));
        }
        if (t.hint) {
            EXPECT_EQ(w->toolTip(), QString::fromUtf8(t.hint));
        }
    }
    // List entries 16 pixels high.
    EXPECT_EQ(Find<QComboBox>("ComPortBaudRateBox")->view()->sizeHintForRow(0), 16);
    // sizeHintForRow() gives -1 when the row does not exist, so the check also needs the list to
    // have an entry.
    EXPECT_EQ(Find<QComboBox>("ComPortNumberBox")->view()->sizeHintForRow(0), 16);
    // Centred labels.
    EXPECT_TRUE(Find<QLabel>("ComPortTest")->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(Find<QLabel>("AutoDetectionLabel")->alignment() & Qt::AlignHCenter);
    EXPECT_FALSE(Find<QLabel>("WeAreIn")->alignment() & Qt::AlignHCenter);
}

// The twenty labels stand in five columns of four; their order is tested by comparing each label
// with the next.
TEST_F(LayoutTest, HiddenTestControlsAndTheirGrid) {
    StartWindow();
    // The anchors keep names such as NetAddressLabel out. The count catches a surplus Label21,
    // which the loop below would miss.
    ASSERT_EQ(
        Form().findChildren<QLabel*>(QRegularExpression(QStringLiteral("^Label[0-9]+$"))).size(),
        20);
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        auto* label = Form().findChild<QLabel*>(QStringLiteral("Label%1").arg(n));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Label%1").arg(n));
        // isHidden() tells that the label itself is hidden. isVisible() would be false as well for
        // a label that merely sits on a page not shown.
        EXPECT_TRUE(label->isHidden());
        // Numbered down each column: the next number sits below, or heads the next column.
        if (n == 20)
            continue;
        const QRect here = label->geometry();
        const QRect next =
            Find<QLabel>(QStringLiteral("Label%1").arg(n + 1).toLatin1().constData())->geometry();
        // After Label3 comes Label4 in the same column. After Label4 (4 % 4 is 0) comes Label5,
        // further right and level with Label1.
        if (n % 4 != 0) {
            EXPECT_EQ(next.x(), here.x());
            EXPECT_GT(next.y(), here.y());
        } else {
            EXPECT_GT(next.x(), here.x());
            EXPECT_EQ(next.y(), Find<QLabel>("Label1")->y());
        }
    }
    EXPECT_TRUE(Find<QPushButton>("TestButton_1")->isHidden());
    // Taken just before the click, so beeps from the start do not count.
    const int before = Beeps();
    // click() works on a hidden button; only a disabled one ignores it.
    Find<QPushButton>("TestButton_1")->click();
    EXPECT_EQ(Beeps(), before + 1);
}

TEST_F(LayoutTest, TitlesPagesAndShownSize) {
    StartWindow();
    EXPECT_EQ(Form().windowTitle(), QStringLiteral("Brandwick, версия 1.4"));
    // The application's own name (the task-bar text) is set by the start-up, not the window.
    QTabWidget* tab = Find<QTabWidget>("MainTab");
    // The page texts below are read by index, so a wrong count ends the test here.
    ASSERT_EQ(tab->count(), 2);
    EXPECT_EQ(tab->tabText(0), QStringLiteral("Работа"));
    EXPECT_EQ(tab->tabText(1), QStringLiteral("Настройка"));
    EXPECT_EQ(tab->currentIndex(), 0);
    EXPECT_EQ(tab->toolTip(), QStringLiteral("Работа с прибором"));
    EXPECT_EQ(tab->font().pixelSize(), 19);
    // The tab bar is a widget of its own, so its font is checked beside that of the page control.
    EXPECT_EQ(tab->tabBar()->font().pixelSize(), 19);
    EXPECT_EQ(tab->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Form().font().pixelSize(), 11);
    // Shown: the page control takes 639 x 532 and the window fits it.
    EXPECT_EQ(tab->geometry(), QRect(0, 14, 639, 532));
    // The height is the page control's top plus its height: 14 + 532 = 546.
    EXPECT_EQ(Form().size(), QSize(639, 546));
    // Centred on the screen.
    const QRect screen = Form().screen()->geometry();
    const QRect frame = Form().frameGeometry();
    // One pixel of slack for odd remainders: a 639 pixel frame on a 1920 pixel screen would start
    // at 640.5, so its centre can fall on either side.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
}

TEST_F(LayoutTest, ProgressWindowLayoutAndFrame) {
    StartWindow();
    ProgressWindow& p = Progress();
    EXPECT_EQ(p.size(), QSize(350, 200));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(p.minimumSize(), p.maximumSize());
    const Qt::WindowFlags flags = p.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // This flag switches off the default title bar hints, so the close box and system menu appear
    // only if asked for; the next two checks see that they are not.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(p.font().pixelSize(), 13);
    // The numbers agree with each other: the percentage (250 + 75) and the bar (25 + 300) both end
    // at x 325, and the 200 wide button is centred in 350, at 75.
    const struct {
        QWidget* control;
        QRect geometry;
        const char* text;
        const char* hint;
    } controls[] = {
        {Find<QLabel>("ProcessStageLabel"), {25, 30, 190, 30}, "Завершено, %:", ""},
        {Find<QLabel>("ProcessStage"), {250, 30, 75, 30}, "0%", "Степень завершения процесса"},
        {Find<QProgressBar>("ProcProgressBar"),
         {25, 72, 300, 25},
         nullptr,
         "Степень завершения процесса"},
        {Find<QPushButton>("Cancel"), {75, 112, 200, 35}, "Отмена", "Прервать операцию записи"},
    };
    for (const auto& c : controls) {
        ASSERT_NE(c.control, nullptr);
        // Find() is given only a name, so this proves that the control belongs to the progress
        // window and not to the main one.
        ASSERT_EQ(c.control->window(), &p);
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->geometry(), c.geometry);
        // The bar has nullptr here, since TextOf() does not read progress bars; its value is
        // checked at the end.
        if (c.text) {
            EXPECT_EQ(TextOf(c.control), QString::fromUtf8(c.text));
        }
        EXPECT_EQ(c.control->toolTip(), QString::fromUtf8(c.hint));
    }
    EXPECT_EQ(Find<QLabel>("ProcessStageLabel")->palette().color(QPalette::Window).name(),
              "#ffff00");
    EXPECT_EQ(Find<QLabel>("ProcessStage")->palette().color(QPalette::Window).name(), "#00ff00");
    EXPECT_EQ(Find<QProgressBar>("ProcProgressBar")->value(), 0);
}

// The progress window comes up over the poll button without a loop of its own, and cannot be
// closed by the operator (no close box, Esc, a close request). Its close reaction's three beeps
// are the session's (session_test).
TEST_F(LayoutTest, ProgressWindowPlacementAndOnlyTheJobClosesIt) {
    StartWindow();
    Progress().OpenProgress("Запись памяти программ");
    // OpenProgress() may return before the window is up, so events have to run until it is.
    ASSERT_TRUE(WaitFor([&] { return Progress().isVisible(); }));
    EXPECT_EQ(Progress().windowTitle(), QStringLiteral("Запись памяти программ"));
    EXPECT_TRUE(Progress().isModal());
    const QPoint shownAt = Progress().pos();
    QWidget* focused = Progress().focusWidget();
    // sendEvent() delivers at once and takes no ownership, so the event can live on the stack.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&Progress(), &esc);
    const bool visibleAfterEsc = Progress().isVisible();
    // Sends a close event, which the window has to ignore to stay up.
    Progress().close();
    const bool visibleAfterClose = Progress().isVisible();
    // Dragged past the main window's bottom right corner it stops at that corner.
    const QRect main = Form().frameGeometry();
    Progress().move(main.right() + 200, main.bottom() + 200);
    // The corner stop may come after move() has returned, hence the wait. Its result is not used:
    // if time runs out, the comparisons with the corner below fail.
    WaitFor([&] { return Progress().frameGeometry().bottom() <= main.bottom(); },
            std::chrono::seconds(5));
    const QRect draggedTo = Progress().frameGeometry();
    Progress().CloseProgress();

    // The top left of the main window's contents on the screen, without its frame.
    const QPoint origin = Form().mapToGlobal(QPoint(0, 0));
    // Centred on RequestAddress (2 + 629/2 - 350/2), at its top (78).
    EXPECT_EQ(shownAt, origin + QPoint(141, 78));
    EXPECT_EQ(focused, Find<QPushButton>("Cancel"));
    EXPECT_TRUE(visibleAfterEsc);
    EXPECT_TRUE(visibleAfterClose);
    // Position plus size is compared, so the outer edges must coincide exactly, while the wait
    // above looked only at the bottom.
    EXPECT_EQ(draggedTo.x() + draggedTo.width(), main.x() + main.width());
    EXPECT_EQ(draggedTo.y() + draggedTo.height(), main.y() + main.height());
    // CloseProgress() must hide the window that Esc and close() could not.
    EXPECT_FALSE(Progress().isVisible());
}

}  // namespace
}  // namespace brandwick::testing

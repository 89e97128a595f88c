/*
 * Builds the main window with its work page and settings page, and stands between Qt and the rest
 * of the program. What the operator does leaves as signals; what the program wants shown comes in
 * through setters that take a Control, which Widget turns into the Qt object. The constructor
 * builds the pages, paints the backgrounds and connects the handlers in that order, as each step
 * needs the widgets made before it. Three flags steer the event handlers: pageChangeByCode_ marks
 * a page switch made here, placing_ a move made here, and shownOnce_ that the window has had its
 * first placing.
 */
#include "app/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "app/widget_style.h"
#include "app/window_bounds.h"
#include "app/window_layout.h"
#include "brandwick/version.h"
#include "text/texts.h"
#include "text/visible_text.h"

namespace brandwick {

namespace {

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// These strings are initialised outside any function, possibly before the application object
// exists. QString allows that; a widget or a font here would not.
const QString kWorkPageName = Text(texts::kWorkPage);
const QString kSettingsPageName = Text(texts::kSettingsPage);
const QString kWorkPageHint = Text(texts::kWorkPageHint);
const QString kSettingsPageHint = Text(texts::kSettingsPageHint);

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}
// What the window shows of a text that may come from outside (an instrument's version, a file
// name, a port's description): control characters as U+FFFD.
QString Shown(const std::string& text) {
    return FromUtf8(VisibleText(text, ControlShown::Replaced));
}
std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QRect PlaceRect(const ControlPlace& place) {
    return {place.left, place.top, place.width, place.height};
}

// Names the widget and puts it where the layout table says, in the table's font if it sets one.
void Place(QWidget* widget, const char* name) {
    const ControlPlace& place = PlaceOf(name);
    widget->setObjectName(QString::fromLatin1(name));
    // A tab widget sizes its own pages, so a page gets no rectangle from the table.
    if (place.kind != ControlKind::Page)
        widget->setGeometry(PlaceRect(place));
    // With a pixelSize of 0 the widget sets no font and goes on inheriting its parent's, which is
    // how controls in a group box take the group's font.
    if (place.pixelSize != 0)
        widget->setFont(PixelFont(place.pixelSize, place.bold));
}

// A label of fixed size with its caption and hint.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption,
                  const QString& hint = {}) {
    auto* label = new QLabel(caption, parent);
    Place(label, name);
    // Without this a caption that looks like markup, say a file name with tags in it, would be
    // drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    const bool centred = PlaceOf(name).kind == ControlKind::CentredLabel;
    label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    if (!hint.isEmpty())
        label->setToolTip(hint);
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& hint) {
    auto* button = new QPushButton(caption, parent);
    Place(button, name);
    // Enter on a button is handled by MainWindow::eventFilter, not by Qt's default button.
    button->setAutoDefault(false);
    if (!hint.isEmpty())
        button->setToolTip(hint);
    if (PlaceOf(name).kind == ControlKind::HandButton)
        button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, const QString& hint) {
    auto* edit = new QLineEdit(text, parent);
    Place(edit, name);
    edit->setToolTip(hint);
    return edit;
}

// Fills the backgrounds the layout table gives.
void PaintBackgrounds(QWidget* window) {
    for (const ControlPlace& place : WindowLayout()) {
        if (!place.background)
            continue;
        // The length is passed along, so nothing relies on a terminating zero after the name.
        const QString name = QString::fromLatin1(place.name.data(), qsizetype(place.name.size()));
        // The lookup goes by the object name that Place gave, so both pages must already be built
        // and added to the window.
        PaintBackground(window->findChild<QWidget*>(name), *place.background);
    }
}

// List entries of a fixed height.
class FixedHeightDelegate : public QStyledItemDelegate {
  public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The height is fixed, while the width still follows the entry's text.
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

  private:
    int height_;
};

QComboBox* MakeComboBox(QWidget* parent, const char* name, const QString& text,
                        const QString& hint) {
    auto* box = new QComboBox(parent);
    Place(box, name);
    // The boxes take typed text as well as a choice from the list.
    box->setEditable(true);
    // Otherwise Enter in the edit field would add the typed text to the list as a new entry, and
    // the indexes would no longer match the list given to SetItems.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setEditText(text);
    box->setToolTip(hint);
    // The box is the delegate's parent and deletes it with itself.
    box->setItemDelegate(new FixedHeightDelegate(16, box));
    return box;
}

}  // namespace

// The window has no parent, so whoever creates it must delete it. The widgets hang below it as
// children, and Qt deletes them with the window; the member pointers do not own them.
MainWindow::MainWindow(std::function<void()> bell) : QWidget(nullptr), bell_(std::move(bell)) {
    setObjectName(QStringLiteral("MainForm"));
    setFont(PixelFont(11));

    pages_ = new QTabWidget(this);
    Place(pages_, "MainTab");
    PaintTextBlack(pages_);
    pages_->tabBar()->setFont(PixelFont(19));
    // Neither a click on a tab nor the Tab key puts the focus on the page control itself.
    pages_->setFocusPolicy(Qt::NoFocus);
    pages_->tabBar()->setFocusPolicy(Qt::NoFocus);
    BuildWorkPage();
    BuildSettingsPage();
    PaintBackgrounds(this);
    // Connected after the pages are in: the first addTab makes its page current and emits
    // currentChanged, which would otherwise beep and send page signals from a window still being
    // built.
    ConnectHandlers();

    // Window size and caption, hidden and disabled controls: no file opened yet, nothing to
    // write.
    resize(650, 800);
    setWindowTitle(Text(texts::kWindowTitle) + QStringLiteral(BRANDWICK_VERSION));
    for (QLabel* label : gridLabels_)
        label->hide();
    pollBySerialButton_->setEnabled(false);
    serialEdit_->setEnabled(false);
    testButton_->hide();
    // The file labels were built with captions from the text table; they start empty and white
    // instead.
    SetCaption(Control::ProgramFile, "");
    SetColour(Control::ProgramFile, Colour::White);
    SetCaption(Control::DataFile, "");
    SetColour(Control::DataFile, Colour::White);
    openDataButton_->setEnabled(false);
    writeProgramButton_->setEnabled(false);
    writeDataButton_->setEnabled(false);
    // A firmware file dropped from a file manager opens as through the open button.
    setAcceptDrops(true);
}

// QWidget's destructor deletes the children after this class's own members are gone. A
// currentChanged sent then would run a lambda that uses those members.
MainWindow::~MainWindow() {
    // The page control's removal of its pages is no page switch.
    QObject::disconnect(pages_, nullptr, this, nullptr);
}

// The order of creation matters: Qt's default tab order follows it, and where siblings overlap the
// later one lies on top. Moving a line here can change how the Tab key travels.
void MainWindow::BuildWorkPage() {
    // Made without a parent; addTab below hands it to the tab widget.
    workPage_ = new QWidget;
    // Labels, edits and buttons of this page all take the page's font and black text.
    Place(workPage_, "WorkPage");
    PaintTextBlack(workPage_);
    pages_->addTab(workPage_, kWorkPageName);
    QWidget* p = workPage_;

    // The quoted names are keys into the layout table and also become the object names, so a name
    // changed here must be changed in the table too.
    portNumberCaption_ = MakeLabel(p, "ComPortTestLabel", Text(texts::kComPortTestLabelCaption));
    portNumber_ = MakeLabel(p, "ComPortTest", QStringLiteral("1"), Text(texts::kComPortTestHint));
    portState_ =
        MakeLabel(p, "ComPortTestUnAvailable", Text(texts::kComPortTestUnAvailableCaption));
    testButton_ = MakeButton(p, "TestButton_1", QStringLiteral("TestButton_1"), {});
    autoDetectionLabel_ =
        MakeLabel(p, "AutoDetectionLabel", Text(texts::kAutoDetectionLabelCaption),
                  Text(texts::kAutoDetectionLabelHint));
    addressCaption_ = MakeLabel(p, "NetAddressLabel", Text(texts::kNetAddressLabelCaption));
    addressEdit_ =
        MakeEdit(p, "NetAddress", Text(texts::kNetAddressCaption), Text(texts::kNetAddressHint));
    serialCaption_ = MakeLabel(p, "SerialNumberLabel", Text(texts::kSerialNumberLabelCaption));
    serialEdit_ = MakeEdit(p, "SerialNumber", Text(texts::kSerialNumberCaption),
                           Text(texts::kSerialNumberHint));
    pollByAddressButton_ = MakeButton(p, "RequestAddress", Text(texts::kRequestAddressCaption),
                                      Text(texts::kRequestAddressHint));
    pollBySerialButton_ = MakeButton(p, "RequestSerial", Text(texts::kRequestSerialCaption),
                                     Text(texts::kRequestSerialHint));
    bootloaderVersionCaption_ =
        MakeLabel(p, "BootLoaderSoftVersionLabel", Text(texts::kBootLoaderSoftVersionLabelCaption));
    bootloaderVersion_ =
        MakeLabel(p, "BootLoaderSoftVersion", Text(texts::kBootLoaderSoftVersionCaption),
                  Text(texts::kBootLoaderSoftVersionHint));
    applicationVersionCaption_ = MakeLabel(p, "ApplicationSoftVersionLabel",
                                           Text(texts::kApplicationSoftVersionLabelCaption));
    applicationVersion_ =
        MakeLabel(p, "ApplicationSoftVersion", Text(texts::kApplicationSoftVersionCaption),
                  Text(texts::kApplicationSoftVersionHint));
    switchSectionButton_ =
        MakeButton(p, "ChangeProgrammSection", Text(texts::kChangeProgrammSectionCaption),
                   Text(texts::kChangeProgrammSectionHint));
    sectionCaption_ = MakeLabel(p, "WeAreInLabel", Text(texts::kWeAreInLabelCaption));
    section_ = MakeLabel(p, "WeAreIn", Text(texts::kWeAreInCaption), Text(texts::kWeAreInHint));
    openProgramButton_ = MakeButton(p, "OpenProgFile", Text(texts::kOpenProgFileCaption),
                                    Text(texts::kOpenProgFileHint));
    programFile_ =
        MakeLabel(p, "ProgFile", Text(texts::kProgFileCaption), Text(texts::kProgFileHint));
    openDataButton_ = MakeButton(p, "OpenDataFile", Text(texts::kOpenDataFileCaption),
                                 Text(texts::kOpenDataFileHint));
    dataFile_ = MakeLabel(p, "DataFile", Text(texts::kDataFileCaption), Text(texts::kDataFileHint));
    writeProgramButton_ =
        MakeButton(p, "WriteProg", Text(texts::kWriteProgCaption), Text(texts::kWriteProgHint));
    writeDataButton_ =
        MakeButton(p, "WriteData", Text(texts::kWriteDataCaption), Text(texts::kWriteDataHint));

    // Makes Label1 to Label20 in order, so gridLabels_[0] is Label1. The byte array lives through
    // the MakeLabel call, which gets a bare pointer into it.
    for (int number = 1; number <= 20; ++number) {
        const QByteArray name = "Label" + QByteArray::number(number);
        gridLabels_.push_back(MakeLabel(p, name.constData(), QString::fromLatin1(name)));
    }
    writeDone_ = MakeLabel(p, "WriteDone", QString());
}

// The places of the controls inside a group box count from that box's corner, not from the page's,
// because setGeometry is relative to the parent.
void MainWindow::BuildSettingsPage() {
    settingsPage_ = new QWidget;
    Place(settingsPage_, "SettingsPage");
    pages_->addTab(settingsPage_, kSettingsPageName);

    // The controls in a group box take its font.
    portGroup_ = new QGroupBox(Text(texts::kNastrComGroupBoxCaption), settingsPage_);
    Place(portGroup_, "NastrComGroupBox");
    portGroup_->setToolTip(Text(texts::kNastrComGroupBoxHint));
    portBoxCaption_ =
        MakeLabel(portGroup_, "ComPortNumberLabel", Text(texts::kComPortNumberLabelCaption));
    // The box starts with its own name as text. SetItems clears it when the list is filled.
    portBox_ = MakeComboBox(portGroup_, "ComPortNumberBox", QStringLiteral("ComPortNumberBox"),
                            Text(texts::kComPortNumberBoxHint));
    usbOnlyBox_ = new QCheckBox(Text(texts::kNastrUsbPortsOnlyCheckBoxCaption), portGroup_);
    Place(usbOnlyBox_, "NastrUsbPortsOnlyCheckBox");
    usbOnlyBox_->setToolTip(Text(texts::kNastrUsbPortsOnlyCheckBoxHint));
    autoDetectionBox_ =
        new QCheckBox(Text(texts::kNastrUSBPortsAutoDetectionCheckBoxCaption), portGroup_);
    Place(autoDetectionBox_, "NastrUSBPortsAutoDetectionCheckBox");
    autoDetectionBox_->setToolTip(Text(texts::kNastrUSBPortsAutoDetectionCheckBoxHint));

    speedGroup_ = new QGroupBox(Text(texts::kNastrComBaudRateGroupBoxCaption), settingsPage_);
    Place(speedGroup_, "NastrComBaudRateGroupBox");
    PaintTextBlack(speedGroup_);
    speedGroup_->setToolTip(Text(texts::kNastrComBaudRateGroupBoxHint));
    speedCaption_ =
        MakeLabel(speedGroup_, "ComPortBaudRateLabel", Text(texts::kComPortBaudRateLabelCaption));
    speedBox_ =
        MakeComboBox(speedGroup_, "ComPortBaudRateBox", QStringLiteral("ComPortBaudRateBox"),
                     Text(texts::kComPortBaudRateBoxHint));
}

void MainWindow::ConnectHandlers() {
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        // This goes out for a switch by code as well as by hand; the beep and the handling of the
        // new page follow only when the operator switched.
        emit pageInFront(PageAt(index));
        if (!pageChangeByCode_)
            OnPageChanged(index);
    });
    connect(testButton_, &QPushButton::clicked, this, [this] { Beep(); });
    connect(pollByAddressButton_, &QPushButton::clicked, this, &MainWindow::pollByAddressPressed);
    connect(pollBySerialButton_, &QPushButton::clicked, this, &MainWindow::pollBySerialPressed);
    connect(switchSectionButton_, &QPushButton::clicked, this, &MainWindow::changeSectionPressed);
    connect(openProgramButton_, &QPushButton::clicked, this, &MainWindow::openProgramPressed);
    connect(openDataButton_, &QPushButton::clicked, this, &MainWindow::openDataPressed);
    connect(writeProgramButton_, &QPushButton::clicked, this, &MainWindow::writeProgramPressed);
    connect(writeDataButton_, &QPushButton::clicked, this, &MainWindow::writeDataPressed);
    // The edits are watched through a filter because QLineEdit has no signals for single keys or
    // for the reason of a focus change.
    addressEdit_->installEventFilter(this);
    serialEdit_->installEventFilter(this);
    // Enter on a focused button presses it, as Space does.
    for (QPushButton* button : workPage_->findChildren<QPushButton*>())
        button->installEventFilter(this);

    connect(usbOnlyBox_, &QCheckBox::toggled, this, &MainWindow::usbPortsOnlyToggled);
    connect(autoDetectionBox_, &QCheckBox::toggled, this, &MainWindow::autoDetectionToggled);
    // A choice from the list, or typed text (the handlers ignore a text that is no entry).
    const auto portChosen = [this] {
        // The index is worked out from the text now in the box. Text that matches no entry goes
        // out as -1 with an empty string.
        const int index = SelectedIndex(Control::PortBox);
        emit portNumberChosen(index, ItemText(Control::PortBox, index));
    };
    // Qt sends activated and textEdited for the operator's input, not for changes made by code, so
    // selecting a port through the setters does not come back as a choice.
    connect(portBox_, &QComboBox::activated, this, portChosen);
    connect(portBox_->lineEdit(), &QLineEdit::textEdited, this, portChosen);
    const auto speedPicked = [this] {
        const int index = SelectedIndex(Control::SpeedBox);
        emit speedChosen(index, ItemText(Control::SpeedBox, index));
    };
    connect(speedBox_, &QComboBox::activated, this, speedPicked);
    connect(speedBox_->lineEdit(), &QLineEdit::textEdited, this, speedPicked);
}

// The search goes by the tab's title, so the work page's tab must keep kWorkPageName as its text.
// When that page is already in front, just the tool tip is set again.
void MainWindow::ShowWorkPage() {
    if (pages_->tabText(pages_->currentIndex()) != kWorkPageName) {
        for (int i = 0; i < pages_->count(); ++i) {
            if (pages_->tabText(i) != kWorkPageName)
                continue;
            // setCurrentIndex emits currentChanged before it returns. The flag must be up around
            // the call, or the switch would beep and emit workPageChosen as if the operator had
            // clicked the tab.
            pageChangeByCode_ = true;
            pages_->setCurrentIndex(i);
            pageChangeByCode_ = false;
        }
    }
    pages_->setToolTip(kWorkPageHint);
}

// Sizes and centres the window each time the program shows it, undoing a move the operator made
// before it was hidden.
void MainWindow::PlaceOnShow() {
    // The page control's client size follows the widest and lowest controls of the work page.
    const int width = serialEdit_->width() * 10 / 100 + serialEdit_->x() + serialEdit_->width();
    // Whole-number arithmetic drops fractions: a button 25 high at y 600 gives 1250 / 100 = 12,
    // plus 600, plus 50, so 662.
    const int height = writeDataButton_->height() * 50 / 100 + writeDataButton_->y() +
                       2 * writeDataButton_->height();
    pages_->setGeometry(pages_->x(), pages_->y(), width, height);
    // Auto-size: the window takes its contents' size, then sits in the middle of the screen.
    resize(pages_->x() + pages_->width(), pages_->y() + pages_->height());
    // Without any screen the window keeps its size and stays where it is.
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where) {
        // The screen's own origin counts too: on a second screen that starts at x 1920 and is 1920
        // wide, a frame 660 wide goes to 1920 + (1920 - 660) / 2 = 2550.
        const QRect area = where->geometry();
        const QSize frame = frameGeometry().size();
        // On a later show shownOnce_ is already set, and without this flag moveEvent would run
        // KeepInsideBounds on this very move.
        placing_ = true;
        move(area.x() + (area.width() - frame.width()) / 2,
             area.y() + (area.height() - frame.height()) / 2);
        placing_ = false;
    }
}

// Runs for the operator's switches, not for ShowWorkPage. The indexes 0 and 1 are the order of the
// addTab calls, so the work page must be built first. Going to the settings page disables both
// write buttons, and coming back does not enable them; that takes a SetEnabled call.
void MainWindow::OnPageChanged(int newIndex) {
    Beep();
    SetBold(Control::PollBySerialButton, false);
    SetBold(Control::PollByAddressButton, false);
    if (newIndex == 0) {
        pages_->setToolTip(kWorkPageHint);
        // The receiver gets the port as it stands in the box at this moment, or -1 and an empty
        // string when the text is no entry.
        const int chosen = SelectedIndex(Control::PortBox);
        emit workPageChosen(chosen, ItemText(Control::PortBox, chosen));
    } else if (newIndex == 1) {
        // No poll, no identified bootloader: nothing to write to.
        writeProgramButton_->setEnabled(false);
        writeDataButton_->setEnabled(false);
        pages_->setToolTip(kSettingsPageHint);
        emit settingsPageChosen();
    }
}

// Returns the path when the drop is exactly one local file ending in hex or bin, in any letter
// case, and an empty string otherwise. It looks at the name alone and does not touch the file.
QString MainWindow::DroppedFirmwareFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const QString path = urls.first().toLocalFile();
    // The suffix is what follows the last dot: app.v2.HEX gives HEX and is taken, app.hex.txt
    // gives txt and is refused.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0 &&
        suffix.compare(QLatin1String("bin"), Qt::CaseInsensitive) != 0)
        return {};
    return path;
}

// All three drag handlers ask here, so the cursor during the drag and the result of the drop
// follow the same rule.
QString MainWindow::DropTarget(const QMimeData* data) const {
    // Only where a click on the open button would open a file: on the work page, the button
    // enabled, no write running.
    if (!openProgramButton_->isVisible() || !openProgramButton_->isEnabled())
        return {};
    // A dialog of this window is up (the progress window of a write).
    for (const QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible())
            return {};
    }
    return DroppedFirmwareFile(data);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Left unaccepted, the drag brings this window no move or drop events.
    if (DropTarget(event->mimeData()).isEmpty())
        return;
    // Copy is set whatever the source proposes, since a source may delete its file after a drop
    // taken as a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    // Asked again at each move, because a button can be disabled or a dialog can open while the
    // file hovers over the window.
    if (DropTarget(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
    // The path is taken out now, as the mime data belongs to the drag and cannot be relied on when
    // the timer fires. The timer's context is this window, so nothing is emitted if the window is
    // destroyed first.
    const QString path = DropTarget(event->mimeData());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Opened after the drop has ended: a refusal's box must not run inside the drag's handling.
    QTimer::singleShot(
        0, this, [this, path] { emit programFileDropped(QFile::encodeName(path).toStdString()); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored; the window then keeps its place.
    if (event->spontaneous())
        return;
    PlaceOnShow();
    // Set after the placing, so that moves before it are not corrected. The signal goes last, when
    // size and place are settled, and is sent again on a later show by the program.
    shownOnce_ = true;
    emit shown();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Corrects moves from outside once the window has been placed; its own moves and those of a
    // hidden window are left alone.
    if (shownOnce_ && !placing_ && isVisible())
        KeepInsideBounds();
}

void MainWindow::KeepInsideBounds() {
    // For a top-level window pos() is the corner of the frame, so the result can be compared with
    // it and passed to move as it is.
    const QPoint kept = KeepInside(frameGeometry(), DesktopBounds());
    if (kept == pos())
        return;
    // The move causes another moveEvent, which would come back here without the flag.
    placing_ = true;
    move(kept);
    placing_ = false;
}

// Serves two kinds of widget. For a button it turns Enter into a click and swallows the key; for
// the two edits it merely reports focus and keys, and the event goes on to the edit.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        if (event->type() != QEvent::KeyPress)
            return QWidget::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier and is let through; with Shift, Ctrl or
        // Alt held the key goes to the button as usual.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            key->modifiers() & ~Qt::KeypadModifier)
            return QWidget::eventFilter(watched, event);
        // A held key presses once: a repeat would start and stop the poll in turn.
        if (!key->isAutoRepeat() && button->isEnabled())
            button->click();
        // A repeat is swallowed as well, so a held Enter does not travel on to the window.
        return true;
    }
    const bool net = watched == addressEdit_;
    if (!net && watched != serialEdit_)
        return QWidget::eventFilter(watched, event);
    const auto kind = net ? AddressEdit::NetworkAddress : AddressEdit::SerialNumber;
    switch (event->type()) {
        case QEvent::FocusIn: {
            // Only focus moving between controls of this window counts, not window activation.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Coming back from another program or closing a context menu also gives the edit the
            // focus, but with these reasons.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                emit editEntered(kind);
            break;
        }
        case QEvent::FocusOut: {
            // An edit disabled by the port's drawing loses its focus too; that is no exit of the
            // operator's and must not write the stored address back into the emptied edit.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            const bool enabled = static_cast<QWidget*>(watched)->isEnabled();
            if (enabled && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                emit editLeft(kind);
            break;
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            EditKey pressed;
            // Enter, Backspace and Escape can carry control characters as their text, so they must
            // be tested before the branch that takes the text.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                pressed.name = EditKey::Name::Enter;
            } else if (key->key() == Qt::Key_Backspace) {
                pressed.name = EditKey::Name::Backspace;
            } else if (key->key() == Qt::Key_Escape) {
                pressed.name = EditKey::Name::Escape;
            } else if (!key->text().isEmpty()) {
                const QChar first = key->text().at(0);
                // One char is all that is passed on: 7 arrives as 7, while a letter beyond ASCII,
                // such as one at U+0416, arrives as a question mark.
                pressed.character =
                    first.unicode() < 0x80 ? static_cast<char>(first.unicode()) : '?';
            }
            // A character of 0 is not reported; the three named keys are reported whatever the
            // character holds.
            if (pressed.name != EditKey::Name::Character || pressed.character != 0)
                emit editKeyPressed(kind, pressed);
            break;  // the key goes on to the edit unchanged
        }
        case QEvent::KeyRelease:
            // A held key can send release and press in turn; those releases are dropped and the
            // real one at the end is reported. Repeated presses, in contrast, do go out.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                emit editKeyReleased(kind);
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// The one place that ties a Control to its widget. With no default in the switch, a compiler can
// warn about a new Control that lacks a case; such a value gives nullptr, which the setters take
// as nothing to do.
QWidget* MainWindow::Widget(Control c) const {
    switch (c) {
        case Control::PortNumber:
            return portNumber_;
        case Control::PortState:
            return portState_;
        case Control::AutoDetectionLabel:
            return autoDetectionLabel_;
        case Control::NetworkAddress:
            return addressEdit_;
        case Control::SerialNumber:
            return serialEdit_;
        case Control::PollByAddressButton:
            return pollByAddressButton_;
        case Control::PollBySerialButton:
            return pollBySerialButton_;
        case Control::BootloaderVersion:
            return bootloaderVersion_;
        case Control::ApplicationVersion:
            return applicationVersion_;
        case Control::SwitchSectionButton:
            return switchSectionButton_;
        case Control::Section:
            return section_;
        case Control::OpenProgramFileButton:
            return openProgramButton_;
        case Control::ProgramFile:
            return programFile_;
        case Control::OpenDataFileButton:
            return openDataButton_;
        case Control::DataFile:
            return dataFile_;
        case Control::WriteProgramButton:
            return writeProgramButton_;
        case Control::WriteDataButton:
            return writeDataButton_;
        case Control::LastWriteNote:
            return writeDone_;
        case Control::PortBox:
            return portBox_;
        case Control::SpeedBox:
            return speedBox_;
        case Control::UsbPortsOnlyBox:
            return usbOnlyBox_;
        case Control::UsbAutoDetectionBox:
            return autoDetectionBox_;
        case Control::Pages:
            return pages_;
    }
    return nullptr;
}

void MainWindow::SetCaption(Control c, const std::string& text) {
    // The widget's type decides what its caption is. QAbstractButton covers the push buttons and
    // the check boxes alike, and for the page control the title of the tab in front is meant.
    QWidget* w = Widget(c);
    const QString value = Shown(text);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(value);
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        box->setEditText(value);
    } else if (auto* tab = qobject_cast<QTabWidget*>(w)) {
        tab->setTabText(tab->currentIndex(), value);
    }
}

// Gives back what is on screen: a control character that SetCaption replaced comes back as U+FFFD,
// not as it was passed in.
std::string MainWindow::Caption(Control c) const {
    QWidget* w = Widget(c);
    if (auto* label = qobject_cast<QLabel*>(w))
        return ToUtf8(label->text());
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return ToUtf8(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return ToUtf8(button->text());
    if (auto* box = qobject_cast<QComboBox*>(w))
        return ToUtf8(box->currentText());
    if (auto* tab = qobject_cast<QTabWidget*>(w))
        return ToUtf8(tab->tabText(tab->currentIndex()));
    return {};
}

void MainWindow::SetColour(Control c, Colour colour) {
    QWidget* w = Widget(c);
    if (!w)
        return;
    PaintBackground(w, colour);
}

// The window's focusWidget is asked instead of hasFocus, so the focus is also moved while another
// window is the active one.
void MainWindow::SetEnabled(Control c, bool on) {
    QWidget* w = Widget(c);
    if (!w)
        return;
    // A control disabled while it holds the focus would pass it down the tab chain, which wraps
    // round into the address edit and selects its text; the poll button takes it instead.
    if (!on && w != pollByAddressButton_ && w->window()->focusWidget() == w &&
        pollByAddressButton_->isEnabled())
        pollByAddressButton_->setFocus(Qt::OtherFocusReason);
    // This comes last, because Qt passes the focus on as soon as the widget is disabled.
    w->setEnabled(on);
}

// A control on the page behind takes the setting too and follows it once its page comes to the
// front.
void MainWindow::SetVisible(Control c, bool on) {
    if (QWidget* w = Widget(c))
        w->setVisible(on);
}

void MainWindow::SetBold(Control c, bool bold) {
    QWidget* w = Widget(c);
    if (!w)
        return;
    // Changing a copy of the present font keeps the size and family that the widget has.
    QFont font = w->font();
    font.setBold(bold);
    w->setFont(font);
}

// The reason used here is not among those eventFilter leaves out, so focusing an address edit by
// code in the active window emits editEntered as well.
void MainWindow::SetFocus(Control c) {
    if (QWidget* w = Widget(c))
        w->setFocus(Qt::OtherFocusReason);
}

void MainWindow::SetToolTip(Control c, const std::string& text) {
    if (QWidget* w = Widget(c))
        w->setToolTip(Shown(text));
}

void MainWindow::SetChecked(Control c, bool on) {
    auto* box = qobject_cast<QCheckBox*>(Widget(c));
    if (!box)
        return;
    // Without the blocker toggled would go out, and a setting loaded by code would look like a
    // click of the operator's.
    const QSignalBlocker blocker(box);
    box->setChecked(on);
}

void MainWindow::SetItems(Control c, const std::vector<std::string>& items) {
    auto* box = qobject_cast<QComboBox*>(Widget(c));
    if (!box)
        return;
    // Keeps the box's own change signals in while the list is rebuilt.
    const QSignalBlocker blocker(box);
    box->clear();
    // The entries keep the order of items, so an index sent with a choice is an index into that
    // vector. Adding to an empty box makes its first entry current, which the lines after the loop
    // undo.
    for (const std::string& item : items)
        box->addItem(Shown(item));
    // Filling the list selects nothing and empties the text.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

// Accepts the -1 that SelectedIndex gives for no entry and returns an empty string, so callers can
// chain the two without a check.
std::string MainWindow::ItemText(Control c, int index) const {
    const auto* box = qobject_cast<const QComboBox*>(Widget(c));
    if (!box || index < 0 || index >= box->count())
        return {};
    return ToUtf8(box->itemText(index));
}

// The text in the box decides, as typing can leave the current index behind. With entries 9600 and
// 19200 and the first one current, typing 19200 fails the comparison with entry 0 and findText
// gives 1; typing 1920 gives -1.
int MainWindow::SelectedIndex(Control c) const {
    const auto* box = qobject_cast<const QComboBox*>(Widget(c));
    if (!box)
        return -1;
    const QString text = box->currentText();
    const int current = box->currentIndex();
    // Tried before the search because findText returns the first match: of two entries with equal
    // text, the one really picked is kept.
    if (current >= 0 && box->itemText(current) == text)
        return current;
    // Typed text: it selects an entry only when it is that entry's text.
    return box->findText(text, Qt::MatchExactly);
}

void MainWindow::SetSelectedIndex(Control c, int index) {
    auto* box = qobject_cast<QComboBox*>(Widget(c));
    if (!box)
        return;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
    // Text left in the box could still match an entry, and SelectedIndex would then report a
    // selection after it was cleared.
    if (index < 0)
        box->setEditText(QString());
}

// Compares the page itself and not its index, so the order of the tabs does not matter. An index
// of -1, when no page is left, finds no widget and gives Other.
PageShown MainWindow::PageAt(int index) const {
    const QWidget* page = pages_->widget(index);
    if (page && page == workPage_)
        return PageShown::Work;
    if (page && page == settingsPage_)
        return PageShown::Settings;
    return PageShown::Other;
}

// An empty bell is allowed and stays silent.
void MainWindow::Beep() {
    if (bell_)
        bell_();
}

void MainWindow::ShowErrorBox(const std::string& text, const std::string& caption) {
    // Our texts put a second line after "\n"; within each line what came from outside is
    // escaped, and nothing is taken for markup.
    QStringList lines;
    // The split has to come before Shown, which would replace the line breaks along with the other
    // control characters; join puts them back.
    for (const QString& line : FromUtf8(text).split(QLatin1Char('\n')))
        lines << Shown(ToUtf8(line));
    QMessageBox box(QMessageBox::Critical, FromUtf8(caption), lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Returns when the box is closed. Until then a nested event loop runs, so timers and other
    // events are still handled, and callers must expect their state to change during the call.
    box.exec();
}

// Returns the chosen path in the file system's encoding, not in UTF-8 as the captions are, or an
// empty string when the dialog is cancelled. The folder is expected in that encoding too.
std::string MainWindow::ChooseFile(const std::string& title, const std::string& filter,
                                   const std::string& folder) {
    // The pattern list in the filter's last parentheses is what the dialog matches.
    QFileDialog dialog(this, FromUtf8(title), QFile::decodeName(QByteArray::fromStdString(folder)),
                       FromUtf8(filter));
    // Qt's own dialog: it matches the patterns without regard to letter case.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile also accepts a typed name that does not exist, so the caller has to deal with a file
    // that cannot be opened.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? std::string() : QFile::encodeName(chosen.first()).toStdString();
}

}  // namespace brandwick

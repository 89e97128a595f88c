#include "app/widget_style.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace brandwick {

namespace {

// "MS Sans Serif" only where it is installed: a family the font database does not know costs a
// fontconfig substitution for every new font that names it, and the next family is taken anyway.
const QStringList& WindowFamilies() {
    static const QStringList families = [] {
        const QString windows = QStringLiteral("MS Sans Serif");
        const QString fallback = QString::fromLatin1(kFallbackFontFamily);
        return QFontDatabase::hasFamily(windows) ? QStringList{windows, fallback}
                                                 : QStringList{fallback};
    }();
    return families;
}

}  // namespace

QFont PixelFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(WindowFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QColor ColourValue(Colour colour) {
    switch (colour) {
        case Colour::White:
            return QColor(0xFF, 0xFF, 0xFF);
        case Colour::Yellow:
            return QColor(0xFF, 0xFF, 0x00);
        case Colour::Red:
            return QColor(0xFF, 0x00, 0x00);
        case Colour::Lime:
            return QColor(0x00, 0xFF, 0x00);
        case Colour::ButtonFace:
            break;
    }
    return QApplication::palette().color(QPalette::Window);
}

void PaintBackground(QWidget* widget, Colour colour) {
    QPalette palette = widget->palette();
    const QColor value = ColourValue(colour);
    // Edits and combo boxes draw their text area with Base; labels fill with Window.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
        palette.setColor(QPalette::Base, value);
    } else {
        palette.setColor(QPalette::Window, value);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(palette);
}

void PaintTextBlack(QWidget* widget) {
    // Active and inactive only: a disabled control keeps the style's greyed text.
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
    }
    widget->setPalette(palette);
}

namespace {

class WindowStyle : public QProxyStyle {
  public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_CheckBoxLabel || !button || button->text.isEmpty() ||
            !button->icon.isNull()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QFontMetrics metrics = button->fontMetrics;
        const QRect ink = metrics.tightBoundingRect(button->text);
        if (ink.height() >= metrics.height() || ink.height() <= 0) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The baseline that puts the ink in the middle of the label's rectangle, and the line
        // box (top-aligned) that has it.
        const QRect area = button->rect;
        const int baseline = area.top() + (area.height() - ink.height()) / 2 - ink.top();
        const QRect line(area.left(), baseline - metrics.ascent(), area.width(), metrics.height());
        const int flags =
            visualAlignment(button->direction, Qt::AlignLeft | Qt::AlignTop) | Qt::TextShowMnemonic;
        proxy()->drawItemText(painter, line, flags, button->palette, button->state & State_Enabled,
                              button->text, QPalette::WindowText);
    }
};

}  // namespace

void InstallWindowStyle() {
    QApplication::setStyle(new WindowStyle);
}

}  // namespace brandwick

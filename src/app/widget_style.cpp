#include "app/widget_style.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QWidget>

namespace brandwick {

QFont PixelFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QString::fromLatin1(kFallbackFontFamily)});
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
        case Colour::BtnFace:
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

}  // namespace brandwick

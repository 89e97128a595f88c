#pragma once
// What the operator sees on a real widget of the windows: its text and the background colour the
// window painted, read from the widget itself.
//
// Thread use: window thread only.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QWidget>
#include <string>

#include "app/widget_style.h"
#include "app/window_view.h"

namespace brandwick::testing {

// A label's or button's caption, an edit's or combo box's text, the page control's front tab.
inline std::string ShownText(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(w))
        text = edit->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    else if (auto* box = qobject_cast<const QComboBox*>(w))
        text = box->currentText();
    else if (auto* tab = qobject_cast<const QTabWidget*>(w))
        text = tab->tabText(tab->currentIndex());
    return text.toStdString();
}

// The colour of the palette's entry the window paints: the text area of edits and combo boxes,
// the background of labels. A colour outside the window's set fails the test.
inline Colour ShownColour(const QWidget* w) {
    if (w == nullptr) {
        ADD_FAILURE() << "no widget";
        return Colour::ButtonFace;
    }
    const bool textArea = qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
    const QColor shown = w->palette().color(textArea ? QPalette::Base : QPalette::Window);
    for (Colour colour :
         {Colour::White, Colour::Yellow, Colour::Red, Colour::Lime, Colour::ButtonFace}) {
        if (ColourValue(colour) == shown)
            return colour;
    }
    ADD_FAILURE() << w->objectName().toStdString() << " shows " << shown.name().toStdString();
    return Colour::ButtonFace;
}

}  // namespace brandwick::testing

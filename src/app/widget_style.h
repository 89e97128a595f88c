#pragma once
// Fonts and background colours of the loader's windows.
#include <QColor>
#include <QFont>

#include "exchange/window_view.h"

class QWidget;

namespace brandwick {

// The windows' font family at a pixel size; the system sans font stands in where the family is
// not installed.
QFont PixelFont(int pixelSize, bool bold = false);

QColor ColourValue(Colour colour);

// Fills the widget's background (labels) or its text area (edits, combo boxes) with the colour.
void PaintBackground(QWidget* widget, Colour colour);

// A black text colour for the widget.
void PaintTextBlack(QWidget* widget);

}  // namespace brandwick

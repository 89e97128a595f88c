#pragma once
// Fonts and background colours of the loader's windows.
#include <QColor>
#include <QFont>

#include "app/window_view.h"

class QWidget;

namespace brandwick {

// Where "MS Sans Serif" is not installed: a condensed sans (Debian's fonts-paratype) whose texts
// fit the layout's controls, which were made for a narrow bitmap sans. The general sans font is
// far wider ("Автоопределение USB-порта Вельтрикс" runs out of its check box).
inline constexpr char kFallbackFontFamily[] = "PT Sans Narrow";

// The windows' font family at a pixel size; the fallback family, then the system sans font,
// stand in where it is not installed.
QFont PixelFont(int pixelSize, bool bold = false);

QColor ColourValue(Colour colour);

// Fills the widget's background (labels) or its text area (edits, combo boxes) with the colour.
void PaintBackground(QWidget* widget, Colour colour);

// A black text colour for the widget.
void PaintTextBlack(QWidget* widget);

// The application's style: the platform's, except that a check box centres the ink of its text
// (capitals to descenders) in its height instead of the font's whole line. The layout gives the
// check boxes 14 pixels for a 16-pixel font: centring the line cut off the descenders.
void InstallWindowStyle();

}  // namespace brandwick

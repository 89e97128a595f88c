/*
 * Shifts a window's rectangle into given bounds without resizing it, and derives such bounds from
 * the union of the screens.
 */
#include "app/window_bounds.h"

#include <QGuiApplication>
#include <QScreen>

namespace brandwick {

QPoint KeepInside(const QRect& proposed, const MoveBounds& bounds) {
    int left = proposed.x();
    int top = proposed.y();
    const int width = proposed.width();
    const int height = proposed.height();
    if (left < bounds.left)
        left = bounds.left;
    // The right edge wins when the width does not fit: with bounds 0 to 100 and width 120, left
    // becomes -20.
    if (left + width > bounds.right)
        left = bounds.right - width;
    if (top < bounds.top)
        top = bounds.top;
    if (top + height > bounds.bottom)
        top = bounds.bottom - height;
    return {left, top};
}

MoveBounds DesktopBounds() {
    QRect desktop;
    for (const QScreen* screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    // These edges lie one past the last pixel, unlike QRect::right() and bottom().
    return {desktop.x(), desktop.y(), desktop.x() + desktop.width(),
            desktop.y() + desktop.height()};
}

}  // namespace brandwick

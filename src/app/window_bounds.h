#pragma once
// Keeping a dragged window inside an allowed rectangle: each rule moves the whole rectangle
// without resizing it, left then right, top then bottom, so a rectangle larger than the bounds
// ends on the right and bottom edges.
#include <QPoint>
#include <QRect>

namespace brandwick {

// Edges of the allowed area; right and bottom are exclusive (left + width, top + height).
struct MoveBounds {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Top-left corner the proposed rectangle takes after the rules.
QPoint KeepInside(const QRect& proposed, const MoveBounds& bounds);

// The desktop formed by all screens.
MoveBounds DesktopBounds();

}  // namespace brandwick

// Dragging a window: the rectangle is pushed back inside the allowed area, whole, never resized.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/window_bounds.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

// Checks the clamping arithmetic on fixed rectangles, then that the desktop area is the union of
// Qt's screens, and last that a real window moved past that area returns to it. The right and
// bottom bounds are exclusive, one past the last pixel, and the expected values in all three tests
// rely on that.
struct MoveCase {
    const char* name;
    QRect proposed;
    QPoint expected;
};

// A rectangle 300 wide proposed at 1800 would end at 2100, past 1920, so its left edge becomes
// 1920 - 300 = 1620. The oversized one ends on the bounds by the same sum: 1920 - 3500 = -1580.
TEST(KeepInside, EachEdgeStopsTheRectangle) {
    const MoveBounds desktop{-1280, 0, 1920, 1080};  // two screens side by side
    const MoveCase cases[] = {
        {"inside stays", {100, 100, 300, 200}, {100, 100}},
        {"past the left edge", {-1300, 50, 300, 200}, {-1280, 50}},
        {"past the right edge", {1800, 50, 300, 200}, {1620, 50}},
        {"past the top edge", {10, -40, 300, 200}, {10, 0}},
        {"past the bottom edge", {10, 1000, 300, 200}, {10, 880}},
        {"past a corner", {1900, 1070, 300, 200}, {1620, 880}},
        {"touching the right edge stays", {1620, 880, 300, 200}, {1620, 880}},
        // Larger than the desktop: the later rule wins, right and bottom edges on the bounds.
        {"larger than the desktop", {-2000, -100, 3500, 1300}, {-1580, -220}},
    };
    for (const MoveCase& c : cases) {
        EXPECT_EQ(KeepInside(c.proposed, desktop), c.expected) << c.name;
    }
}

TEST(KeepInside, DesktopIsTheUnionOfAllScreens) {
    const MoveBounds bounds = DesktopBounds();
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens())
        all |= screen->geometry();
    EXPECT_EQ(bounds.left, all.x());
    EXPECT_EQ(bounds.top, all.y());
    // QRect::right() would be one less than this sum.
    EXPECT_EQ(bounds.right, all.x() + all.width());
    EXPECT_EQ(bounds.bottom, all.y() + all.height());
}

class WindowMoveTest : public WindowTest {};

TEST_F(WindowMoveTest, MainWindowMovedPastTheDesktopComesBack) {
    StartWindow();
    const MoveBounds desktop = DesktopBounds();
    // move() and pos() work on the corner of the frame, so the size must include the frame too.
    const QSize frame = Form().frameGeometry().size();
    const struct {
        QPoint to;
        QPoint expected;
    } moves[] = {
        {{desktop.left - 150, desktop.top - 70}, {desktop.left, desktop.top}},
        {{desktop.right - 10, desktop.bottom - 10},
         {desktop.right - frame.width(), desktop.bottom - frame.height()}},
    };
    for (const auto& m : moves) {
        Form().move(m.to);
        EXPECT_TRUE(WaitFor([&] { return Form().pos() == m.expected; }))
            << "ended at " << Form().pos().x() << "," << Form().pos().y();
    }
}

}  // namespace
}  // namespace brandwick::testing

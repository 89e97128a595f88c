#pragma once
// Where the main window's controls sit and how they look: one table that the window is built
// from and that the layout test checks the built widgets against.
#include <optional>
#include <span>
#include <string_view>

#include "app/window_view.h"

namespace brandwick {

enum class ControlKind {
    Tab,
    Page,
    Group,
    Label,
    CentredLabel,
    Edit,
    Button,
    HandButton,
    Combo,
    Check
};

struct ControlPlace {
    std::string_view name;    // the widget's objectName
    std::string_view parent;  // objectName of the widget it sits in
    ControlKind kind;
    int left, top, width, height;  // in its parent; pages are placed by the tab control
    int pixelSize;                 // 0: the parent's font
    bool bold;
    std::optional<Colour> background;  // nothing: not painted
};

// Every control in creation order, containers before what they hold.
std::span<const ControlPlace> WindowLayout();

// The entry of that name; the program has no control without one.
const ControlPlace& PlaceOf(std::string_view name);

// The pixel size the control shows: its own or the nearest container's that sets one.
int EffectivePixelSize(std::string_view name);

}  // namespace brandwick

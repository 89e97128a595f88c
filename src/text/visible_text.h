#pragma once
// Text from outside the program (an instrument's version, a file or port name, a port's
// description, the environment) made safe to show: no control character reaches a terminal,
// where ESC sequences would clear the screen or move the cursor, and no newline splits a line
// or a table row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brandwick {

enum class ControlShown : uint8_t {
    Escaped,   // a visible escape: "\x1b" for C0 and DEL, "\u0085" for U+0080..U+009F
    Replaced,  // U+FFFD, as the window shows it
};

// Every control character of the UTF-8 text (bytes below 0x20, 0x7F, U+0080..U+009F, and a
// stray byte 0x80..0x9F outside a valid sequence, which an 8-bit terminal takes as C1) shown as
// `how` says; everything else is kept as it is.
std::string VisibleText(std::string_view text, ControlShown how);

// A table column: the text and spaces up to `width` characters (UTF-8 counted by character, so
// Russian headings line up), at least one space.
std::string ColumnText(std::string_view text, size_t width);

}  // namespace brandwick

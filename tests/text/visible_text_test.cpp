// Text from outside shown without its control characters: escaped for a terminal, replaced for
// the window; letters of every length, Cyrillic among them, kept.
#include "text/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brandwick {
namespace {

// Both modes run over the same input. A control character becomes either its code in lower-case
// hex or one U+FFFD, even where it took two bytes, as C2 9B does.
TEST(VisibleText, ControlCharactersAreEscapedOrReplacedAndLettersKept) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
        std::string replaced;
    };
    // U+FFFD in UTF-8. Joining it with + also ends the hex escape, which would otherwise take in a
    // following letter such as b.
    const std::string r = "\xEF\xBF\xBD";
    // A byte in 0x80..0x9F counts as a control only outside a valid character: 80 is kept in D1 80
    // but escaped in the cut E2 80, whose lead byte stays as it is. Literals are split after \x9B
    // because the digit 2 would extend the escape.
    const std::vector<Case> cases = {
        {"plain", "fw v1.2 /dev/ttyUSB0", "fw v1.2 /dev/ttyUSB0", "fw v1.2 /dev/ttyUSB0"},
        {"Cyrillic, whose second bytes lie in 0x80..0x9F", "\xD1\x80\xD1\x9F\xD0\x90",
         "\xD1\x80\xD1\x9F\xD0\x90", "\xD1\x80\xD1\x9F\xD0\x90"},
        {"three and four bytes", "\xE2\x80\xA6\xF0\x9F\x98\x80", "\xE2\x80\xA6\xF0\x9F\x98\x80",
         "\xE2\x80\xA6\xF0\x9F\x98\x80"},
        {"screen clear", "\x1B[2J1.0", "\\x1b[2J1.0", r + "[2J1.0"},
        {"newline, tab, bell, NUL", std::string("a\nb\tc\ad\0e", 9), "a\\x0ab\\x09c\\x07d\\x00e",
         "a" + r + "b" + r + "c" + r + "d" + r + "e"},
        {"DEL", "x\x7Fy", "x\\x7fy", "x" + r + "y"},
        {"C1 as a character (CSI, NEL)",
         "\xC2\x9B"
         "2J\xC2\x85",
         "\\u009b2J\\u0085", r + "2J" + r},
        {"the first character above C1 is kept", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"stray C1 bytes",
         "a\x9B"
         "2J\x80",
         "a\\x9b2J\\x80", "a" + r + "2J" + r},
        {"other stray bytes are no controls", "\xFF\xC3(", "\xFF\xC3(", "\xFF\xC3("},
        {"a cut sequence before a control", "\xE2\x80\x1B", "\xE2\\x80\\x1b", "\xE2" + r + r},
        {"overlong ESC", "\xC0\x9B", "\xC0\\x9b", "\xC0" + r},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VisibleText(c.text, ControlShown::Escaped), c.escaped);
        EXPECT_EQ(VisibleText(c.text, ControlShown::Replaced), c.replaced);
    }
}

}  // namespace
}  // namespace brandwick

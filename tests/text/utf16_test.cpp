// UTF-8 <-> UTF-16 for the Windows calls: every kind of character both ways, and what broken
// input becomes.
#include "text/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brandwick {
namespace {

// Both directions must be exact inverses for well-formed text. The rows sit on the edges of the
// encoding: U+D7FF and U+E000 on either side of the surrogates, and U+10FFFF, the last code point.
TEST(Utf16, EveryLengthOfCharacterGoesBothWays) {
    struct Case {
        const char* name;
        // A string built from a bare literal ends at its first NUL, so the row holding one passes
        // its length, 3, on both sides.
        std::string utf8;
        std::u16string utf16;
    };
    const std::vector<Case> cases = {
        {"empty", "", u""},
        {"ASCII with a Windows path", "C:\\fw\\a.hex", u"C:\\fw\\a.hex"},
        {"Cyrillic (two bytes)", "\xD0\x9F\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB8",
         u"\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0438"},
        {"three bytes, the last below the surrogates", "\xE2\x80\xA6\xED\x9F\xBF", u"\u2026\uD7FF"},
        {"three bytes above the surrogates", "\xEE\x80\x80\xEF\xBF\xBD", u"\uE000\uFFFD"},
        {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         u"\U0001F600\U0010FFFF"},
        {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
    }
}

// One mark stands for a whole broken sequence, not for each byte: ED A0 80 gives a single U+FFFD.
// These rows run one way only, since U+FFFD converts back to EF BF BD and not to the bytes that
// were broken.
TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const std::vector<Case> cases = {
        {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"a lead byte cut short at the end", "a\xD0", u"a\uFFFD"},
        {"a lead byte cut short by ASCII", "\xE2\x80z", u"\uFFFDz"},
        {"an overlong slash", "\xC0\xAF", u"\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond Unicode", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"a byte no UTF-8 has", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16);
    }
    EXPECT_EQ(Utf8FromUtf16(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(Utf8FromUtf16(u"\xDC00"), "\xEF\xBF\xBD");
}

// A stream cut anywhere: what is held back is only a character still missing bytes, so the
// pieces converted one after another give what the whole converts to.
TEST(Utf16, CompleteLengthHoldsBackOnlyAnUnfinishedCharacter) {
    struct Case {
        std::string text;
        // How many bytes from the start can be converted now: "a\xD0" gives 1, as the letter goes
        // and the lead byte waits for its second byte.
        size_t complete;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"Ж", 2},
        {"\xD0", 0},
        {"a\xD0", 1},
        {"\xE2\x80", 0},
        {"\xE2\x80\xA6", 3},
        {"x\xF0\x9F\x98", 1},
        {"\xF0\x9F\x98\x80", 4},
        // Nothing later can complete these: they go at once (to become U+FFFD).
        {"\x80\x80", 2},
        {"a\x80\x80\x80\x80", 5},
        {"\xFF", 1},
        {"\xC0", 1},
        {"\xD0\x96\x96", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompleteUtf8Length(c.text), c.complete);
    }
    const std::string whole = "Запись: 7% … 😀 \xFF конец";
    // Pieces of one byte cut every longer character at each of its bytes: the emoji is held back
    // three times and goes on the fourth. Pieces of five can hold any character whole.
    for (size_t piece = 1; piece <= 5; ++piece) {
        std::u16string joined;
        std::string pending;
        for (size_t at = 0; at < whole.size(); at += piece) {
            pending += whole.substr(at, piece);
            const size_t n = CompleteUtf8Length(pending);
            joined += Utf16FromUtf8(std::string_view(pending).substr(0, n));
            // Erased only after the conversion, which reads through a view into this same string.
            pending.erase(0, n);
        }
        joined += Utf16FromUtf8(pending);
        EXPECT_EQ(joined, Utf16FromUtf8(whole)) << piece;
    }
}

}  // namespace
}  // namespace brandwick

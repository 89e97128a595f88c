// JSON string literals of brandwick-cli: escapes, and bytes that are not UTF-8.
#include "json_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brandwick::cli {
namespace {

TEST(JsonLine, QuoteKeepsWellFormedUtf8AndReplacesEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"ascii", "fw.hex", "\"fw.hex\""},
        {"escapes", "a\"b\\c\n\r\t\x01", "\"a\\\"b\\\\c\\n\\r\\t\\u0001\""},
        {"two-byte", "Прошивка", "\"Прошивка\""},
        {"three-byte", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"four-byte", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"byte FF in a name", "fw\xFF.bin", "\"fw\\ufffd.bin\""},
        {"lone continuation", "\x80", "\"\\ufffd\""},
        {"lead at the end", "a\xD0", "\"a\\ufffd\""},
        {"lead before ascii", std::string("\xD0") + "A", "\"\\ufffdA\""},
        {"cut-short three-byte", "\xE2\x82", "\"\\ufffd\\ufffd\""},
        {"overlong two-byte", "\xC0\x80", "\"\\ufffd\\ufffd\""},
        {"overlong three-byte", "\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},
        {"surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"no lead byte F5", "\xF5", "\"\\ufffd\""},
        {"code page 1251", "\xCF\xF0\xE8", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonLine::Quote(c.text), c.quoted);
    }
}

}  // namespace
}  // namespace brandwick::cli

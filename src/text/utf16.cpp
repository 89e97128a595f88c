/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Both directions decode into a
 * char32_t, put U+FFFD in place of malformed input and pass the result to a Put helper, which
 * relies on that check and makes none itself. CompleteUtf8Length serves input that arrives in
 * pieces: the caller converts that many bytes and puts the rest before the next piece. No state is
 * kept between calls.
 */
#include "text/utf16.h"

#include <cstdint>

namespace brandwick {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects at most U+10FFFF and no surrogate. U+20AC takes the three-byte branch and becomes E2 82
// AC.
void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void PutUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, so D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and four-byte characters yield two.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        // The smallest value that needs this many bytes; C0 80 decodes to 0, below 0x80, and is
        // replaced as overlong.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, least = 0x10000;
        } else {
            PutUtf16(out, kReplacement);
            ++i;
            continue;
        }
        size_t taken = 1;
        // Stops before a byte that is no continuation, so that byte is read as the next lead: E2
        // 82 41 gives U+FFFD and "A".
        while (taken < length && i + taken < text.size() &&
               (static_cast<uint8_t>(text[i + taken]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<uint8_t>(text[i + taken]) & 0x3F);
            ++taken;
        }
        // Cut short, overlong, a surrogate or beyond Unicode: one replacement for what was taken.
        if (taken < length || c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            c = kReplacement;
        PutUtf16(out, c);
        i += taken;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate without its low half falls to the next branch and is consumed alone, so
        // the unit after it is still read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        PutUtf8(out, c);
    }
    return out;
}

size_t CompleteUtf8Length(std::string_view text) {
    // Back over the continuation bytes at the end to the lead byte they follow, if any.
    const size_t size = text.size();
    size_t back = 0;
    while (back < 3 && back < size && (static_cast<uint8_t>(text[size - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == size)
        return size;  // no lead byte: nothing a later byte completes
    const auto lead = static_cast<uint8_t>(text[size - 1 - back]);
    // Stays 1 for ASCII and for bytes that start no valid character, so nothing is held back for
    // them. "A" E2 82 has back 1 and length 3, and returns 1.
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    // A lead byte still waiting for its continuation bytes waits for them; anything else goes.
    return back + 1 < length ? size - 1 - back : size;
}

}  // namespace brandwick

/*
 * Makes text printable by walking it one UTF-8 sequence at a time: each sequence is measured,
 * tested for being a control character, then copied, replaced or escaped. Column padding is
 * separate: it copies its text unchanged, so control characters have to be dealt with before it.
 */
#include "text/visible_text.h"

namespace brandwick {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s` (overlong forms, surrogates and
// code points above U+10FFFF are invalid); 0 when there is none.
size_t SequenceLength(std::string_view s) {
    const auto b = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto tail = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Reads without a bounds check, so `s` must not be empty; VisibleText calls this only while
    // bytes remain.
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!tail(1) || !tail(2))
            return 0;
        // E0 with a second byte below A0 is overlong; ED with A0 or above encodes a surrogate.
        if ((lead == 0xE0 && b(1) < 0xA0) || (lead == 0xED && b(1) >= 0xA0))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!tail(1) || !tail(2) || !tail(3))
            return 0;
        // F0 below 90 is overlong, and F4 from 90 up lies beyond U+10FFFF.
        if ((lead == 0xF0 && b(1) < 0x90) || (lead == 0xF4 && b(1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

void AppendEscape(std::string& out, char prefix, unsigned value, int digits) {
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string VisibleText(std::string_view text, ControlShown how) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        const auto byte = static_cast<unsigned char>(rest[0]);
        // Measured before the C1 test, because continuation bytes share that range: "А" is D0 90,
        // and its 90 must not count as a control.
        const size_t length = SequenceLength(rest);
        // C1 as a character (C2 80..C2 9F) or as a stray byte.
        const bool c1 = length == 2 ? byte == 0xC2 && static_cast<unsigned char>(rest[1]) < 0xA0
                                    : length == 0 && byte >= 0x80 && byte < 0xA0;
        const bool control = byte < 0x20 || byte == 0x7F || c1;
        // An invalid byte is taken alone, so the loop moves on; a stray FF is copied as it is.
        const size_t taken = length == 0 ? 1 : length;
        if (!control) {
            out.append(rest.substr(0, taken));
        } else if (how == ControlShown::Replaced) {
            out.append(kReplacement);
        } else if (length == 2) {
            // After C2 the second byte equals the code point: C2 85 is U+0085.
            AppendEscape(out, 'u', static_cast<unsigned char>(rest[1]), 4);
        } else {
            AppendEscape(out, 'x', byte, 2);
        }
        at += taken;
    }
    return out;
}

std::string ColumnText(std::string_view text, size_t width) {
    size_t chars = 0;
    for (const char c : text)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    // Text is never cut: "Порт" at width 6 gets two spaces, at width 3 one.
    return std::string(text) + std::string(chars < width ? width - chars : 1, ' ');
}

}  // namespace brandwick

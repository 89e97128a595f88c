/*
 * Turns loosely written texts into numbers and normalises letter case. An item text is first
 * filtered down to digits and signs, then converted strictly, and what fails to convert becomes 0.
 * A port name skips the filter and must match exactly. The case functions work on bytes, keep the
 * length of the text and share no state with the rest.
 */
#include "ports/port_text.h"

#include <limits>

namespace brandwick {

std::string ExtractNumberText(std::string_view text) {
    if (text.empty())
        return "0";
    std::string result;
    bool digitSeen = false;
    bool signSeen = false;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            result += ch;
            digitSeen = true;
        } else if (ch == '+' || ch == '-') {
            // Signs before the first digit all stay, so "--1" is passed on whole and later fails
            // to convert, while "-1-2" loses its second sign and becomes "-12".
            if (signSeen && digitSeen)
                continue;
            result += ch;
            signSeen = true;
        }
    }
    if (result.empty())
        return "0";
    if (signSeen && !digitSeen)
        result += '0';
    return result;
}

std::optional<int32_t> ParseWholeNumber(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size())
        return std::nullopt;
    // Accumulate the magnitude in 64 bits; stop as soon as it cannot fit 32 bits any more.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch < '0' || ch > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (ch - '0');
        // Tested after each digit, so magnitude stays small enough that the next multiplication by
        // ten fits 64 bits, however long the text.
        if (magnitude > kLimit)
            return std::nullopt;
    }
    // 2147483648 fits only with a minus sign in front.
    if (!negative && magnitude == kLimit)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

int32_t NumberOrZero(std::string_view text) {
    return ParseWholeNumber(text).value_or(0);
}

int32_t AbsNumberFromText(std::string_view text) {
    const int32_t n = NumberOrZero(ExtractNumberText(text));
    if (n == std::numeric_limits<int32_t>::min())
        return 0;
    return n < 0 ? -n : n;
}

std::optional<int32_t> ComNameNumber(std::string_view name) {
    constexpr int32_t kMaxComNumber = 255;
    // The length test comes first so that name[3] exists, and it leaves room for one to three
    // digits. Signs are refused here because ParseWholeNumber would take "+5".
    if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM" || name[3] == '0' ||
        name[3] == '+' || name[3] == '-')
        return std::nullopt;
    const auto n = ParseWholeNumber(name.substr(3));
    if (!n || *n < 1 || *n > kMaxComNumber)
        return std::nullopt;
    return n;
}

namespace {

// Appends code point cp (below U+0800) as UTF-8.
void AppendTwoByte(std::string& out, unsigned cp) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string UpperCaseText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 'a' && b <= 'z') {
            out += static_cast<char>(b - 'a' + 'A');
            continue;
        }
        // Cyrillic lives in the two-byte lead bytes 0xD0..0xD2.
        if ((b == 0xD0 || b == 0xD1 || b == 0xD2) && i + 1 < text.size()) {
            const auto c = static_cast<unsigned char>(text[i + 1]);
            if ((c & 0xC0) == 0x80) {
                // Example: я is 0xD1 0x8F, which gives 0x44F, then 0x42F, written as 0xD0 0xAF:
                // the lead byte can change, so both bytes are written anew.
                unsigned cp = ((b & 0x1Fu) << 6) | (c & 0x3Fu);
                if (cp >= 0x430 && cp <= 0x44F)
                    cp -= 0x20;  // а..я
                else if (cp >= 0x450 && cp <= 0x45F)
                    cp -= 0x50;  // ё, ђ, ѓ, є, ѕ, і, ї, ј, љ, њ, ћ, ќ, ў, џ
                else if (cp == 0x491)
                    cp = 0x490;  // ґ
                AppendTwoByte(out, cp);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(b);
    }
    return out;
}

std::string LowerCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace brandwick

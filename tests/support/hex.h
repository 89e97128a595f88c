#pragma once
// Messages and frames as the tests write them: hexadecimal bytes, "01 85 31 00" or "018531".
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brandwick::testing {

using Bytes = std::vector<uint8_t>;

// Two digits a byte; spaces between bytes are optional. A stray digit is a mistake in the
// test, not a short byte.
inline Bytes Hex(std::string_view text) {
    auto digit = [&](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex byte in \"" + std::string(text) + "\"");
    };
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || text[i + 1] == ' ')
            digit('x');  // one digit alone
        out.push_back(static_cast<uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return out;
}

// The reverse: "01 85 31 00".
inline std::string ToHex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

}  // namespace brandwick::testing

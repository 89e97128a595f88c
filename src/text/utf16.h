#pragma once
// UTF-8 <-> UTF-16, for the Windows calls that take and give wide strings. Plain C++: the
// conversion is the same on every system and is tested on Linux too.
#include <string>
#include <string_view>

namespace brandwick {

// Invalid UTF-8 sequences become U+FFFD each.
std::u16string Utf16FromUtf8(std::string_view text);
// Unpaired surrogates become U+FFFD each.
std::string Utf8FromUtf16(std::u16string_view text);

// How much of `text` can be converted now when more of the same stream may follow: all but a
// character whose bytes are not all there yet (at most three bytes held back).
size_t CompleteUtf8Length(std::string_view text);

}  // namespace brandwick

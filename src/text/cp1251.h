#pragma once
// Windows Cyrillic (code page 1251) <-> UTF-8. The settings file and the instruments' version
// texts are 1251 bytes; the window shows UTF-8.
#include <string>
#include <string_view>

namespace brandwick {

// Each byte becomes one character; bytes 0x98 (unassigned) become U+FFFD.
std::string Cp1251ToUtf8(std::string_view bytes);

// Characters with no 1251 form become '?'. Invalid UTF-8 sequences become '?' too.
std::string Utf8ToCp1251(std::string_view utf8);

}  // namespace brandwick

/*
 * Turns a system error code into UTF-8 text from a buffer that FormatMessageW allocates and
 * LocalFree must release.
 */
#include "serial/system_text_win32.h"

#include <windows.h>

#include <string_view>

#include "text/utf16.h"

namespace brandwick {

std::string SystemText(uint32_t error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr)
        out = Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
    if (text != nullptr)
        ::LocalFree(text);
    // "Access denied.\r\n" becomes "Access denied"; a text made up only of these characters ends
    // empty and gives "error N" too.
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(error) : out;
}

}  // namespace brandwick

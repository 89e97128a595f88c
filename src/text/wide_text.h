#pragma once
// UTF-8 <-> the wide strings of the Windows calls, where wchar_t holds UTF-16. Windows files only.
#include <string>
#include <string_view>

#include "text/utf16.h"

namespace brandwick {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 only on Windows");

inline std::wstring WideFromUtf8(std::string_view text) {
    const std::u16string wide = Utf16FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

inline std::string Utf8FromWide(std::wstring_view text) {
    return Utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace brandwick

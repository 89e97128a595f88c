#pragma once
// JSON string literals for lines that must stay valid UTF-8 whatever bytes they carry (file
// names are bytes). Shared by the write history and brandwick-cli's JSON lines.
#include <string>
#include <string_view>

namespace brandwick::history {

// A JSON string literal of the text, quotes included. Well-formed UTF-8 passes as it is; every
// other byte becomes \ufffd (U+FFFD), so the literal is valid UTF-8 whatever it got.
std::string JsonQuote(std::string_view text);

}  // namespace brandwick::history

#pragma once
// JSON string literals for lines that must stay valid UTF-8 whatever bytes they carry (file
// names are bytes), and reading such a line back. Shared by the write history and
// brandwick-cli's JSON lines.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brandwick::history {

// A JSON string literal of the text, quotes included. Well-formed UTF-8 passes as it is; every
// other byte becomes \ufffd (U+FFFD), so the literal is valid UTF-8 whatever it got.
std::string JsonQuote(std::string_view text);

// A JSON text with every byte that is no part of well-formed UTF-8 written as \ufffd, as
// JsonQuote writes it. Such bytes stand only inside the strings of a JSON text, so valid JSON
// stays valid, and becomes valid UTF-8 as well.
std::string JsonWithValidUtf8(std::string_view json);

}  // namespace brandwick::history

namespace brandwick::history {

// One member of a JSON object as read back: strings (escapes decoded to UTF-8) and numbers
// keep their value; an object or an array member is only known to be one.
struct JsonMember {
    enum class Kind { String, Number, True, False, Null, Composite };
    Kind kind = Kind::Null;
    std::string text;   // String
    double number = 0;  // Number
};
using JsonObject = std::map<std::string, JsonMember, std::less<>>;

// The members of one JSON object text (white space around it allowed); nullopt when the text
// is no such object by the JSON grammar (RFC 8259), nests deeper than 64 levels, or holds a
// number beyond the range of a double (1e400). Strings are read as valid UTF-8: a byte that is
// no part of well-formed UTF-8 reads as U+FFFD.
std::optional<JsonObject> ParseJsonObject(std::string_view text);

}  // namespace brandwick::history

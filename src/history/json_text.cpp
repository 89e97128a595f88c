/*
 * Writes and reads the JSON of history lines, keeping text valid UTF-8 in both directions.
 * JsonQuote makes a string literal from raw bytes, JsonWithValidUtf8 repairs a whole line, and
 * ParseJsonObject runs a JsonReader once over a text. All three judge bytes by Utf8SequenceLength,
 * so they agree on which ones are replaced. The reader descends recursively with a single
 * position, and a failure at any depth makes the whole parse fail. Only the outermost members are
 * kept; objects and arrays inside them are checked but their contents dropped.
 */
#include "history/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brandwick::history {

namespace {

// The length of the well-formed UTF-8 sequence that starts the text (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF); 0 when
// the first byte starts none.
size_t Utf8SequenceLength(std::string_view s) {
    // The text must not be empty, as the first byte is read without a check. The cast matters
    // where char is signed: 0xE2 would otherwise compare as negative.
    const auto at = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrower second byte is what shuts out bad forms: E0 80 80 would be an overlong
        // zero, and ED A0 80 the surrogate U+D800.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of the text gives 0 rather than a
    // read past it.
    if (s.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) {
            // A file name is bytes, not always UTF-8: each byte that is not part of a
            // well-formed sequence becomes U+FFFD, so the line stays valid UTF-8.
            const size_t length = Utf8SequenceLength(text.substr(i));
            // Only one byte is replaced, and the next is judged afresh: a cut-off E2 82 before a
            // letter becomes two replacements.
            if (length == 0) {
                out += "\\ufffd";
            } else {
                out.append(text.substr(i, length));
                // One less than the length, because the loop's own ++i steps over the last byte.
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Works on bytes without knowing where strings begin, so the escape it puts in is valid JSON only
// inside a string. ParseHistoryLine calls it after the line has parsed, when bytes from 0x80 up
// can stand nowhere else.
std::string JsonWithValidUtf8(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (static_cast<unsigned char>(json[i]) < 0x80) {
            out += json[i];
            continue;
        }
        const size_t length = Utf8SequenceLength(json.substr(i));
        if (length == 0) {
            out += "\\ufffd";
        } else {
            out.append(json.substr(i, length));
            i += length - 1;
        }
    }
    return out;
}

}  // namespace brandwick::history

namespace brandwick::history {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A reader for one pass: i_ moves forward as pieces are taken and is not reset after a failure, so
// each text needs its own JsonReader.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    std::optional<JsonObject> Object() {
        SkipBlanks();
        JsonObject members;
        if (!Take('{'))
            return std::nullopt;
        SkipBlanks();
        // The empty object is handled apart, so that inside the loop a name must follow each comma
        // and {"a":1,} is refused.
        if (!Take('}')) {
            for (;;) {
                SkipBlanks();
                std::string key;
                JsonMember value;
                if (!String(key))
                    return std::nullopt;
                SkipBlanks();
                if (!Take(':'))
                    return std::nullopt;
                SkipBlanks();
                if (!Value(value, 1))
                    return std::nullopt;
                members[key] = std::move(value);  // the last of a repeated name wins
                SkipBlanks();
                if (Take(','))
                    continue;
                if (Take('}'))
                    break;
                return std::nullopt;
            }
        }
        SkipBlanks();
        // Anything but blanks after the closing brace spoils the line, such as two objects run
        // together.
        if (i_ != s_.size())
            return std::nullopt;
        return members;
    }

  private:
    // Bounds the recursion of Value, so a line of many opening brackets fails instead of using up
    // the stack.
    static constexpr int kDeepest = 64;

    bool Take(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // Does not look at what follows the word: in "truex" the word is taken, and the caller then
    // fails on the x, where it wants a comma or a closing bracket.
    bool TakeWord(std::string_view w) {
        if (s_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }
    void SkipBlanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    // Takes a run of digits and fails when there is none, which is how "1." and "2e" are refused.
    bool Digits() {
        const size_t from = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
            ++i_;
        return i_ > from;
    }
    // Four hex digits as a number from 0 to 65535, or -1. On a bad digit the position has already
    // moved, so a caller that wants to go on must restore it.
    int Hex4() {
        if (s_.size() - i_ < 4)
            return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return -1;
        }
        return v;
    }
    // Expects a code point up to U+10FFFF that is no surrogate; String sees to that. Example:
    // U+20AC falls in the three-byte range and gives E2 82 AC.
    static void PutUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Appends the decoded text to out up to the closing quote. On failure out may hold a part of
    // it, which does no harm because the whole parse then fails.
    bool String(std::string& out) {
        if (!Take('"'))
            return false;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"')
                return true;
            // JSON allows control characters in a string only as escapes, so a raw tab makes the
            // line damaged.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (static_cast<unsigned char>(c) >= 0x80) {
                // Bytes, not always UTF-8 (a line edited by hand, a disk's damage).
                const size_t length = Utf8SequenceLength(s_.substr(i_ - 1));
                if (length == 0) {
                    out += kReplacement;
                } else {
                    out.append(s_.substr(i_ - 1, length));
                    // The first byte was already taken with i_++, so only the others remain to be
                    // passed.
                    i_ += length - 1;
                }
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size())
                return false;
            const char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    int cp = Hex4();
                    if (cp < 0)
                        return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                        const size_t back = i_;
                        i_ += 2;
                        const int low = Hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            PutUtf8(out, 0x10000 + ((static_cast<uint32_t>(cp) - 0xD800) << 10) +
                                             (static_cast<uint32_t>(low) - 0xDC00));
                            break;
                        }
                        i_ = back;
                    }
                    // A lone surrogate has no UTF-8 form.
                    PutUtf8(out, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : static_cast<uint32_t>(cp));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Number(double& value) {
        const size_t from = i_;
        Take('-');
        // A leading zero stands alone: in "01" the number ends after 0, and the caller refuses the
        // 1 that follows.
        if (Take('0')) {
        } else if (!Digits()) {
            return false;
        }
        if (Take('.') && !Digits())
            return false;
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        // strtod needs a closing zero, which a string_view does not promise, hence the copy. The
        // syntax was checked above because strtod also accepts forms that JSON does not, such as
        // "inf" or hex.
        const std::string text(s_.substr(from, i_ - from));
        char* end = nullptr;
        value = std::strtod(text.c_str(), &end);
        // A number too large for a double reads as infinity: no value anyone wrote.
        return end == text.c_str() + text.size() && std::isfinite(value);
    }
    // Reads one value at i_, with blanks already skipped by the caller. Members of the outermost
    // object have depth 1, and each object or array adds one.
    bool Value(JsonMember& v, int depth) {
        if (depth > kDeepest || i_ >= s_.size())
            return false;
        const char c = s_[i_];
        if (c == '"') {
            v.kind = JsonMember::Kind::String;
            return String(v.text);
        }
        if (c == '{' || c == '[') {
            // The caller learns only that something nested was here; names and values inside are
            // parsed for their syntax and then forgotten.
            v.kind = JsonMember::Kind::Composite;
            const char close = c == '{' ? '}' : ']';
            ++i_;
            SkipBlanks();
            if (Take(close))
                return true;
            for (;;) {
                SkipBlanks();
                if (c == '{') {
                    std::string key;
                    if (!String(key))
                        return false;
                    SkipBlanks();
                    if (!Take(':'))
                        return false;
                    SkipBlanks();
                }
                JsonMember inner;
                if (!Value(inner, depth + 1))
                    return false;
                SkipBlanks();
                if (Take(','))
                    continue;
                // With no comma, only the bracket that matches the opening one ends the value, so
                // [1} fails.
                return Take(close);
            }
        }
        if (TakeWord("true")) {
            v.kind = JsonMember::Kind::True;
            return true;
        }
        if (TakeWord("false")) {
            v.kind = JsonMember::Kind::False;
            return true;
        }
        if (TakeWord("null")) {
            v.kind = JsonMember::Kind::Null;
            return true;
        }
        // Whatever is left must be a number; a stray letter fails in Number for want of a digit.
        v.kind = JsonMember::Kind::Number;
        return Number(v.number);
    }

    std::string_view s_;
    // Never passes s_.size(): substr would throw beyond it, and the subtraction in Hex4 would wrap
    // round.
    size_t i_ = 0;
};

}  // namespace

std::optional<JsonObject> ParseJsonObject(std::string_view text) {
    return JsonReader(text).Object();
}

}  // namespace brandwick::history

/*
 * Collects an object's members as text in body_. Each Add goes through Key, which writes the
 * comma, quoted key and colon, then appends the value and returns the object for chaining. Text
 * alone adds the braces, so body_ is empty exactly until the first member.
 */
#include "json_line.h"

#include <cmath>
#include <cstdio>

#include "history/json_text.h"

namespace brandwick::cli {

std::string JsonLine::Quote(std::string_view text) {
    return history::JsonQuote(text);
}

void JsonLine::Key(std::string_view key) {
    if (!body_.empty())
        body_ += ",";
    body_ += Quote(key);
    body_ += ":";
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
    Key(key);
    body_ += Quote(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int64_t value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, double value) {
    Key(key);
    // JSON has no spelling for NaN or infinity; the key stays, with null as its value.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", value);
    body_ += b;
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::AddNull(std::string_view key) {
    Key(key);
    body_ += "null";
    return *this;
}

// An empty list gives "[]".
JsonLine& JsonLine::AddArray(std::string_view key, const std::vector<JsonLine>& items) {
    Key(key);
    body_ += "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0)
            body_ += ",";
        body_ += items[i].Text();
    }
    body_ += "]";
    return *this;
}

}  // namespace brandwick::cli

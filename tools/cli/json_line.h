#pragma once
// One JSON object on one line, built by hand: string, number and boolean members in the order
// they are added, and arrays of objects already built.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brandwick::cli {

class JsonLine {
  public:
    JsonLine& Add(std::string_view key, std::string_view value);
    JsonLine& Add(std::string_view key, const char* value) {
        return Add(key, std::string_view(value));
    }
    JsonLine& Add(std::string_view key, int64_t value);
    JsonLine& Add(std::string_view key, int value) { return Add(key, static_cast<int64_t>(value)); }
    JsonLine& Add(std::string_view key, uint32_t value) {
        return Add(key, static_cast<int64_t>(value));
    }
    JsonLine& Add(std::string_view key, double value);
    JsonLine& Add(std::string_view key, bool value);
    JsonLine& AddNull(std::string_view key);
    JsonLine& AddArray(std::string_view key, const std::vector<JsonLine>& items);

    // "{...}" without a line end.
    std::string Text() const { return "{" + body_ + "}"; }

    // A JSON string literal of the text, quotes included. Well-formed UTF-8 passes as it is;
    // every other byte becomes \ufffd (U+FFFD), so the literal is valid UTF-8 whatever it got.
    static std::string Quote(std::string_view text);

  private:
    void Key(std::string_view key);
    std::string body_;
};

}  // namespace brandwick::cli

#pragma once
// Reading numbers out of port and speed texts ("COM12", "115200"), and the letter-case rules the
// port lists use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brandwick {

// The digits and signs of a text, ready for NumberOrZero: "COM3" -> "3", "COM" -> "0", "-" -> "-0",
// "AB-12" -> "-12", "12-3-4" -> "12-34". Once both a sign and a digit were seen, further signs
// are dropped.
std::string ExtractNumberText(std::string_view text);

// Decimal conversion of a whole text: optional sign, then digits, within 32 bits. nullopt when
// the text is no such number ("12-34", "", "--1", "99999999999").
std::optional<int32_t> ParseWholeNumber(std::string_view text);

// As ParseWholeNumber, but a text that is no valid number counts as 0 (no message for the
// operator).
int32_t NumberOrZero(std::string_view text);

// |NumberOrZero(ExtractNumberText(text))|: how the lists read a port or speed out of an item text.
// The one value without a positive counterpart (-2147483648) gives 0.
int32_t AbsNumberFromText(std::string_view text);

// The COM number a port name gives when it is exactly "COM<n>", n 1..255 without leading zeros
// (the port folder's link names, the system's port names on Windows); nullopt otherwise.
std::optional<int32_t> ComNameNumber(std::string_view name);

// Capitals for Latin and Cyrillic letters of UTF-8 text (the letters of code page 1251); other
// characters are kept as they are.
std::string UpperCaseText(std::string_view text);

// Lower case for ASCII letters only: enough to match the bridge descriptions, which are ASCII.
std::string LowerCaseAscii(std::string_view text);

}  // namespace brandwick

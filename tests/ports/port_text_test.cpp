/*
 * These tests pin the text rules that turn free-form device descriptions and port names into
 * numbers, names and a bridge verdict, then the order and capacity of the list that holds the
 * results. Most are tables: each row goes through one function and is compared with the exact
 * result. Rows use EXPECT with the input in the message, so one wrong row does not hide the
 * others. No state is shared between tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ports/port_list.h"
#include "ports/port_text.h"

namespace brandwick {
namespace {

struct TextCase {
    std::string in;
    std::string out;
};

// A sign is dropped only once the result holds both a digit and an earlier sign: "-5-6+7" keeps
// the first "-" and gives "-567". Text without digits gets a "0" appended, hence "-0" for "-".
// Digits are joined across the whole text, so "CP210x" and "COM5" together give "2105".
TEST(ExtractNumberText, KeepsDigitsAndSigns) {
    const std::vector<TextCase> cases = {
        {"", "0"},           {"COM3", "3"},
        {"COM", "0"},        {"-", "-0"},
        {"+", "+0"},         {"AB-12", "-12"},
        {"12-3-4", "12-34"}, {"--5", "--5"},  // no digit yet, so the second sign is kept
        {"5-", "5-"},        {"-5-6+7", "-567"},
        {"COM10", "10"},     {"Silicon Labs CP210x USB to UART Bridge (COM5)", "2105"},
        {"НЕТ ПОРТОВ", "0"}, {"115200", "115200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractNumberText(c.in), c.out) << "text: " << c.in;
}

// The extracted text must parse as a whole into an int32_t before its sign is removed: "AB-12"
// becomes "-12", then 12. A result of 0 therefore also stands for "no usable number".
TEST(AbsNumberFromText, InvalidOrOversizedNumbersCountAsZero) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"COM7", 7},
        {"AB-12", 12},
        {"-", 0},
        {"12-3-4", 0},  // "12-34" is no integer
        {"--5", 0},
        {"5-", 0},
        {"НЕТ ПОРТОВ", 0},
        {"COM2147483647", 2147483647},
        {"COM2147483648", 0},
        {"-2147483647", 2147483647},
        {"-2147483648", 0},  // has no positive counterpart
        {"COM99999999999999999999", 0},
        {"57600", 57600},
    };
    for (const auto& [text, n] : cases)
        EXPECT_EQ(AbsNumberFromText(text), n) << "text: " << text;
}

// Unlike the lenient extraction above, the whole string must match, so each number has a single
// spelling and "COM05" cannot stand for port 5.
TEST(ComNameNumber, ExactlyComAndOneTo255WithoutLeadingZeros) {
    const std::vector<std::pair<std::string, std::optional<int32_t>>> cases = {
        {"COM1", 1},
        {"COM20", 20},
        {"COM255", 255},
        {"COM0", std::nullopt},
        {"COM256", std::nullopt},
        {"COM05", std::nullopt},
        {"COM", std::nullopt},
        {"COM+5", std::nullopt},
        {"COM-5", std::nullopt},
        {"com5", std::nullopt},
        {"COM5 ", std::nullopt},
        {" COM5", std::nullopt},
        {"COM5x", std::nullopt},
        {"COM1000", std::nullopt},
        {"LPT1", std::nullopt},
        {"", std::nullopt},
        {"\\Device\\Serial0", std::nullopt},
    };
    for (const auto& [name, n] : cases)
        EXPECT_EQ(ComNameNumber(name), n) << "name: " << name;
}

// With the driver flag set, a missing, empty or foreign product string is replaced. One that
// contains the maker's text in any case is returned unchanged, suffix included. Without the flag
// the product passes through.
TEST(UsbProductDescription, Cp210xDriverGivesTheBridgeUnlessTheProductNamesTheMakers) {
    const std::string maker(MakerBridgeDescription);
    const std::string cp210x(Cp210xBridgeDescription);
    struct Case {
        std::optional<std::string> product;
        bool cp210xDriver;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"FT232R USB UART", false, "FT232R USB UART"},
        {std::nullopt, false, ""},
        {"CP2102 USB to UART Bridge Controller", true, cp210x},
        {std::nullopt, true, cp210x},
        {"", true, cp210x},
        {maker, true, maker},
        {"veltrix usb to uart bridge controller rev 2", true,
         "veltrix usb to uart bridge controller rev 2"},
        {maker, false, maker},
    };
    // The "(none)" in the message tells a missing product from an empty one.
    for (const auto& c : cases)
        EXPECT_EQ(UsbProductDescription(c.product, c.cp210xDriver), c.description)
            << "product: " << c.product.value_or("(none)") << ", cp210x: " << c.cp210xDriver;
}

// The text is cut at the last ")", then what follows the last "(" is taken and upper-cased,
// Cyrillic included: "a (b) (com3) tail" gives "COM3". Without a ")" nothing is cut first, so "a
// (b" gives "B".
TEST(PortNameFromFriendlyName, CutsTheLastParenthesisedPart) {
    const std::vector<TextCase> cases = {
        {"Silicon Labs CP210x USB to UART Bridge (COM5)", "COM5"},
        {"silicon labs cp210x usb to uart bridge (com5)", "COM5"},
        {"VELTRIX USB to UART Bridge Controller", "VELTRIX USB TO UART BRIDGE CONTROLLER"},
        {"мост veltrix (com12)", "COM12"},
        {"мост ёжик", "МОСТ ЁЖИК"},
        {"a (b) (com3) tail", "COM3"},
        {"a (b", "B"},
        {"a) b", "A) B"},  // the cut copy has no "(": the whole name, uncut
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortNameFromFriendlyName(c.in), c.out) << "name: " << c.in;
}

// The description may be followed by more text, such as the port in parentheses.
TEST(IsRecognisedBridge, EitherDescriptionInAnyCase) {
    EXPECT_TRUE(IsRecognisedBridge("VELTRIX USB to UART Bridge Controller (COM7)"));
    EXPECT_TRUE(IsRecognisedBridge("veltrix usb TO uart bridge controller"));
    EXPECT_TRUE(IsRecognisedBridge("SILICON LABS CP210X USB TO UART BRIDGE (COM5)"));
    EXPECT_FALSE(IsRecognisedBridge("CP2102 USB to UART Bridge Controller (COM33)"));
    EXPECT_FALSE(IsRecognisedBridge("USB-SERIAL CH340 (COM3)"));
    EXPECT_FALSE(IsRecognisedBridge(""));
}

// The number is a sort key and need not match the name: 2105 puts COM5 after COM10.
TEST(SortPortList, AscendingAndStableForEqualNumbers) {
    PortList list;
    list.Add(2105, "COM5");
    list.Add(10, "COM10");
    list.Add(7, "first 7");
    list.Add(2, "COM2");
    list.Add(7, "second 7");
    SortPortList(list);
    const std::vector<std::string> expected = {"COM2", "first 7", "second 7", "COM10", "COM5"};
    // The loop below indexes five entries, so a wrong count ends the test here.
    ASSERT_EQ(list.count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list.entries[static_cast<size_t>(i)].name, expected[static_cast<size_t>(i)]);
}

TEST(PortList, TakesAtMostOneHundredEntries) {
    PortList list;
    for (int i = 0; i < MaxListedPorts; ++i)
        ASSERT_TRUE(list.Add(i, "COM" + std::to_string(i)));
    // A full list refuses the entry and keeps its count.
    EXPECT_FALSE(list.Add(500, "COM500"));
    EXPECT_EQ(list.count, MaxListedPorts);
    list.Clear();
    EXPECT_EQ(list.count, 0);
    // Clearing must blank the old entries too, not just reset the count; slot 0 held "COM0".
    EXPECT_EQ(list.entries[0].name, "");
}

}  // namespace
}  // namespace brandwick

// The command line says what the window says: its Russian texts come from the one texts table,
// none is written into tools/cli, and the table's texts keep the exact words scripts and
// operators know.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/texts.h"

namespace brandwick::testing {
namespace {

// UTF-8 lead bytes of U+0400..U+04FF.
bool HasCyrillic(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0xD0 && c <= 0xD3 && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80)
            return true;
    }
    return false;
}

// The string literals of a C++ source (plain and raw), comments and character literals skipped.
std::vector<std::string> StringLiterals(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i + 2);
            i = i == std::string::npos ? i : i + 2;
        } else if (s.compare(i, 2, "R\"") == 0) {
            const size_t open = s.find('(', i + 2);
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const size_t end = s.find(close, open);
            out.push_back(s.substr(open + 1, end - open - 1));
            i = end == std::string::npos ? end : end + close.size();
        } else if (s[i] == '"' || s[i] == '\'') {
            const char quote = s[i];
            std::string text;
            for (++i; i < s.size() && s[i] != quote; ++i) {
                if (s[i] == '\\')
                    ++i;
                text += s[i];
            }
            if (quote == '"')
                out.push_back(text);
            ++i;
        } else {
            ++i;
        }
        if (i == std::string::npos)
            break;
    }
    return out;
}

TEST(CliTexts, NoRussianLiteralOutsideTheTextsTable) {
    // The scanner itself: a literal is found in code, not in comments.
    EXPECT_EQ(StringLiterals("f(\"Порт\"); // \"Порт\"\n/* \"Порт\" */ c = '\"'; R\"x(Прибор)x\""),
              (std::vector<std::string>{"Порт", "Прибор"}));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BRANDWICK_CLI_SOURCES)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h")
            continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string source{std::istreambuf_iterator<char>(in), {}};
        for (const std::string& literal : StringLiterals(source))
            EXPECT_FALSE(HasCyrillic(literal)) << entry.path() << ": \"" << literal << "\"";
    }
    EXPECT_NE(files, 0u) << BRANDWICK_CLI_SOURCES;
}

// Texts with values, the command line's output as it was before they moved into the table.
TEST(CliTexts, TextsWithValuesKeepTheirWords) {
    using namespace texts;
    const struct {
        std::string got;
        std::string want;
    } cases[] = {
        {UnknownCommandText("flash"), "brandwick-cli: неизвестная команда «flash»"},
        {UnknownOptionText("--x"), "неизвестный параметр --x"},
        {WriteProgressText(7, 4096, 10240, 511.6, 12.4, true),
         "запись:   7%  4096 из 10240 байт  512 байт/с  осталось 12 с"},
        {WriteProgressText(7, 4096, 10240, 511.6, 12.4, false),
         "запись: 7%  4096 из 10240 байт  512 байт/с  осталось 12 с"},
        // Nothing written yet: no rate and no estimate, rather than "осталось 0 с".
        {WriteProgressText(0, 0, 10240, 0, 0, true), "запись:   0%  0 из 10240 байт"},
        {PortWriteProgressText("COM3", false, 5, 40, 4096, 10240, 512),
         "COM3, адрес 5: запись 40%  4096 из 10240 байт  512 байт/с"},
        {PortInstrumentText("COM4", true, 77), "COM4, серийный номер 77"},
        {AtAddressText(5, "Связь потеряна"), "Адрес 5: Связь потеряна"},
        {LeftInBootloaderText(1, "X"), "Прибор оставлен в загрузчике; запустить приложение: X"},
        {LeftInBootloaderText(2, "X"), "Приборы оставлены в загрузчике; запустить приложение: X"},
        {NoBridgeFoundText(""),
         "Порт не найден: автоматическое определение не нашло моста; порты не найдены "
         "(укажите --port)"},
        {NoBridgeFoundText("COM1, COM3"),
         "Порт не найден: автоматическое определение не нашло моста; найдены порты: COM1, COM3 "
         "(укажите --port)"},
        {FirmwareFileCannotOpenText("a.hex"), "Не удалось открыть файл прошивки a.hex"},
        // The loader's reason for the command line, with the file named where it did not open.
        {FirmwareFileRefusedText("a b.hex", FirmwareCannotOpenText(kFirmwareNotFound)),
         "Не удалось открыть файл прошивки a b.hex: файл не найден"},
        {FirmwareFileRefusedText("a.hex", FirmwareCannotOpenText(kFirmwareIsFolder)),
         "Не удалось открыть файл прошивки a.hex: это папка"},
        {FirmwareFileRefusedText("a.hex", ""), "Не удалось открыть файл прошивки a.hex"},
        {FirmwareFileRefusedText("a.hex", kFirmwareNoData), kFirmwareNoData},
        {StandardOutputLostText("Broken pipe"),
         "Не удалось записать в стандартный вывод: Broken pipe; работа прервана"},
        {PortNoPermissionAdviceText("/dev/ttyUSB0"),
         "Нет прав на порт /dev/ttyUSB0: пользователь не в группе dialout; добавьте себя в "
         "группу: sudo usermod -aG dialout $USER, затем войдите в систему заново"},
        // The window's reasons are built from the same texts as the command line's.
        {PortOpenFailureText({PortOpenError::Missing, 0, 0, {}}, "/dev/ttyUSB9", 3),
         "Порт /dev/ttyUSB9 отсутствует"},
        {PortOpenFailureText({PortOpenError::NoPermission, 0, 0, {}}, "/dev/ttyUSB9", 3),
         "Нет прав на порт /dev/ttyUSB9: пользователь не в группе dialout"},
        {HistoryDamagedLinesText("/h.jsonl", 2),
         "В истории записей /h.jsonl пропущено повреждённых строк: 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    // A rate wider than any fixed buffer is printed whole.
    const std::string wide = WriteProgressText(100, 1, 1, 1e200, 0, false);
    EXPECT_GT(wide.size(), 200u);
    EXPECT_TRUE(wide.ends_with(" байт/с  осталось 0 с")) << wide;
}

}  // namespace
}  // namespace brandwick::testing

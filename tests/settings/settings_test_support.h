#pragma once
// What the settings tests of both systems share: the file's exact bytes and a fixture with a
// folder of its own. Each system's test file defines the three declarations at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"
#include "support/files.h"

namespace brandwick::test {

// Code page 1251 for the texts below: ASCII stays, А..я are 0xC0..0xFF.
inline std::string Cp1251(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= U'А' && c <= U'я') {
            out += static_cast<char>(0xC0 + (c - U'А'));
        } else {
            throw std::invalid_argument("no 1251 form in this table");
        }
    }
    return out;
}

inline const std::string kHeader =
    Cp1251(U"Файл конфигурации программы \"Brandwick_1_4\".\r\n!!!НЕ ИЗМЕНЯТЬ ВРУЧНУЮ!!!\r\n");

struct LayoutField {
    long offset;
    std::string label;
};
inline const LayoutField kFields[4] = {
    {100, Cp1251(U"\r\n\r\n\r\nНомер COM порта: ")},
    {200, Cp1251(U"\r\n\r\nСкорость COM порта: ")},
    {300, Cp1251(U"\r\n\r\nТолько USB-порты: ")},
    {400, Cp1251(U"\r\n\r\nАвтоопределение USB-порта: ")},
};

// Writes text into bytes at offset, growing it with zero bytes as a write past the end does.
inline void Overlay(std::string& bytes, long offset, const std::string& text) {
    const size_t end = static_cast<size_t>(offset) + text.size();
    if (bytes.size() < end)
        bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(offset), text.size(), text);
}

// The 1024-byte file with the four values given as the texts after their labels.
inline std::string LayoutWithTexts(const std::vector<std::string>& values) {
    std::string file(1024, ' ');
    Overlay(file, 0, kHeader);
    for (int i = 0; i < 4; ++i) {
        Overlay(file, kFields[i].offset, kFields[i].label);
        Overlay(file, kFields[i].offset + static_cast<long>(kFields[i].label.size()),
                values[i] + std::string(10, ' '));
    }
    return file;
}

inline std::string Layout(int port, int speed, int usbOnly, int autoDetect) {
    return LayoutWithTexts({std::to_string(port), std::to_string(speed), std::to_string(usbOnly),
                            std::to_string(autoDetect)});
}

// UTF-8 paths as the settings file takes them.
using brandwick::testing::PathOf;
using brandwick::testing::ReadFile;
using brandwick::testing::WriteFile;

struct Values {
    int32_t port, speed, usbOnly, autoDetect;
    bool operator==(const Values&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << v.port << "/" << v.speed << "/" << v.usbOnly << "/" << v.autoDetect;
}
inline Values ValuesOf(const SettingsFile& c) {
    return {c.comPortNumber, c.comPortBaudRate, c.usbPortsOnly, c.usbPortAutoDetection};
}
inline const Values kDefaults{1, 9600, 1, 1};

// A new empty folder for one test, as a UTF-8 path; empty when it cannot be made.
std::string MakeTestFolder();
// Undoes what a test may leave behind (injected faults, a read-only folder) and removes the folder.
void CleanUpTestFolder(const std::string& dir);
// What the settings file joins its folder and its name with.
extern const char kSeparator[];

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = MakeTestFolder();
        ASSERT_FALSE(dir.empty());
        exePath = In("brandwick");
        configPath = In("Brandwick_1_4.cfg");
    }
    void TearDown() override { CleanUpTestFolder(dir); }

    std::string In(const std::string& name) const { return dir + kSeparator + name; }

    // Sound header, bad contents: what loads, and what the whole-file rewrite at exit leaves.
    struct RewriteCase {
        const char* name;
        std::string before;
        long failReadAt;  // -1: every read works
        Values loaded;
        int32_t portInUse;
        std::string after;
    };
    void ExpectRewrittenWholeAtExit(const RewriteCase& c,
                                    const std::function<void(long)>& failReadsAt = {}) {
        SCOPED_TRACE(c.name);
        WriteFile(configPath, c.before);
        {
            if (failReadsAt)
                failReadsAt(c.failReadAt);
            SettingsFile config(exePath);
            if (failReadsAt)
                failReadsAt(-1);
            EXPECT_EQ(config.fileUsable, 1);
            EXPECT_EQ(config.needsRewrite, 1);
            EXPECT_EQ(ValuesOf(config), c.loaded);
            EXPECT_EQ(ReadFile(configPath), c.before);  // loading leaves it alone
            config.SetPortInUse(c.portInUse);
        }
        EXPECT_EQ(ReadFile(configPath), c.after);
    }

    std::string dir, exePath, configPath;
};

}  // namespace brandwick::test

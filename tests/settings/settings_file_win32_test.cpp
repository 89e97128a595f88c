// The settings file's Windows checks: %APPDATA%\brandwick, folders named in Cyrillic, and what
// stands at the file's name but may not be written. Every shared case runs in a Cyrillic folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "settings/settings_file.h"
#include "settings_test_support.h"
#include "text/wide_text.h"

namespace brandwick::test {

const char kSeparator[] = "\\";

std::string MakeTestFolder() {
    const std::u8string name =
        u8"настройки-" +
        std::u8string(
            reinterpret_cast<const char8_t*>(std::to_string(::GetCurrentProcessId()).c_str())) +
        u8"-" +
        std::u8string(reinterpret_cast<const char8_t*>(std::to_string(::GetTickCount64()).c_str()));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    if (!std::filesystem::create_directories(path, error))
        return {};
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void CleanUpTestFolder(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(PathOf(dir), ignored);
}

namespace {

namespace fs = std::filesystem;

// Sets APPDATA for one test and puts the old value back.
class AppDataFor {
  public:
    explicit AppDataFor(const std::wstring& value) {
        if (const wchar_t* old = ::_wgetenv(L"APPDATA"))
            old_ = old;
        ::_wputenv_s(L"APPDATA", value.c_str());
    }
    ~AppDataFor() { ::_wputenv_s(L"APPDATA", old_.c_str()); }
    AppDataFor(const AppDataFor&) = delete;
    AppDataFor& operator=(const AppDataFor&) = delete;

  private:
    std::wstring old_;
};

// The program's own instance keeps its file in %APPDATA%\brandwick, made when missing (with a
// missing APPDATA folder too), never beside the executable.
TEST_F(SettingsFileTest, ProgramsFileLivesInAppDataBrandwick) {
    struct Case {
        const char* name;
        std::string appData;
    };
    const Case cases[] = {
        {"folder named in Cyrillic", In(reinterpret_cast<const char*>(u8"Роуминг"))},
        {"missing folders above", In(reinterpret_cast<const char*>(u8"Пользователь\\Роуминг"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppDataFor appData(WideFromUtf8(c.appData));
        const std::string folder = c.appData + "\\brandwick";
        EXPECT_EQ(UserSettingsFolder(), folder);
        {
            SettingsFile config;
            EXPECT_EQ(config.configPath, folder + "\\Brandwick_1_4.cfg");
            EXPECT_EQ(config.fileUsable, 1);
            // The executable's own path, as the system gives it.
            EXPECT_TRUE(config.exePath.ends_with("settings_tests.exe")) << config.exePath;
            EXPECT_EQ(config.exeDirectory + "\\settings_tests.exe", config.exePath);
            config.comPortNumber = 7;
            config.changed = 1;
        }
        EXPECT_EQ(ReadFile(folder + "\\Brandwick_1_4.cfg"), Layout(7, 9600, 1, 1));
        {
            SettingsFile again;
            EXPECT_EQ(again.fileUsable, 1);
            EXPECT_EQ(again.comPortNumber, 7);
        }
    }
}

TEST_F(SettingsFileTest, NoAppDataLeavesTheDefaults) {
    const AppDataFor appData(L"");
    EXPECT_EQ(UserSettingsFolder(), "");
    SettingsFile config;
    EXPECT_EQ(config.configPath, "");
    EXPECT_EQ(config.fileUsable, 0);
    EXPECT_EQ(ValuesOf(config), kDefaults);
}

// A file given by its folder, both named in Cyrillic: written in code page 1251 and read back.
TEST_F(SettingsFileTest, AFileInACyrillicFolderIsWrittenAndReadBack) {
    const std::string folder = In(reinterpret_cast<const char*>(u8"Настройки прибора"));
    fs::create_directory(PathOf(folder));
    {
        SettingsFile config(exePath, folder);
        EXPECT_EQ(config.configPath, folder + "\\Brandwick_1_4.cfg");
        EXPECT_EQ(config.fileUsable, 1);
        config.comPortNumber = 12;
        config.comPortBaudRate = 115200;
        config.usbPortsOnly = 0;
        config.changed = 1;
    }
    EXPECT_EQ(ReadFile(folder + "\\Brandwick_1_4.cfg"), Layout(12, 115200, 0, 1));
    SettingsFile again(exePath, folder);
    EXPECT_EQ(ValuesOf(again), (Values{12, 115200, 0, 1}));
}

// A file another program holds without sharing cannot be opened for writing: it is never
// truncated nor replaced by the create, and the settings stay at their defaults and unsaved. (A
// read-only file would show the same, but wine run as root, as in CI, writes it all the same.)
TEST_F(SettingsFileTest, AFileHeldByAnotherProgramKeepsEveryByte) {
    std::string before = Layout(5, 19200, 0, 0);
    before[3] = 'X';  // a bad header would be repaired at loading
    WriteFile(configPath, before);
    {
        const std::unique_ptr<void, decltype(&::CloseHandle)> held(
            ::CreateFileW(WideFromUtf8(configPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
            &::CloseHandle);
        ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
        SettingsFile config(exePath);
        EXPECT_EQ(config.fileUsable, 0);
        EXPECT_EQ(ValuesOf(config), kDefaults);
        config.comPortNumber = 7;
        config.changed = 1;
    }
    EXPECT_EQ(ReadFile(configPath), before);
}

}  // namespace
}  // namespace brandwick::test

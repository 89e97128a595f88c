// The settings file on a real file system: its exact bytes, the repairs on loading and the two
// saves at exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "read_fault.h"
#include "settings/settings_file.h"

namespace brandwick {
namespace {

namespace fs = std::filesystem;

// Code page 1251 for the texts below: ASCII stays, А..я are 0xC0..0xFF.
std::string Cp1251(std::u32string_view text) {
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

const std::string kHeader =
    Cp1251(U"Файл конфигурации программы \"Brandwick_1_4\".\r\n!!!НЕ ИЗМЕНЯТЬ ВРУЧНУЮ!!!\r\n");

struct LayoutField {
    long offset;
    std::string label;
};
const LayoutField kFields[4] = {
    {100, Cp1251(U"\r\n\r\n\r\nНомер COM порта: ")},
    {200, Cp1251(U"\r\n\r\nСкорость COM порта: ")},
    {300, Cp1251(U"\r\n\r\nТолько USB-порты: ")},
    {400, Cp1251(U"\r\n\r\nАвтоопределение USB-порта: ")},
};

// Writes text into bytes at offset, growing it with zero bytes as a write past the end does.
void Overlay(std::string& bytes, long offset, const std::string& text) {
    const size_t end = static_cast<size_t>(offset) + text.size();
    if (bytes.size() < end)
        bytes.resize(end, '\0');
    bytes.replace(static_cast<size_t>(offset), text.size(), text);
}

// The 1024-byte file with the four values given as the texts after their labels.
std::string LayoutWithTexts(const std::vector<std::string>& values) {
    std::string file(1024, ' ');
    Overlay(file, 0, kHeader);
    for (int i = 0; i < 4; ++i) {
        Overlay(file, kFields[i].offset, kFields[i].label);
        Overlay(file, kFields[i].offset + static_cast<long>(kFields[i].label.size()),
                values[i] + std::string(10, ' '));
    }
    return file;
}

std::string Layout(int port, int speed, int usbOnly, int autoDetect) {
    return LayoutWithTexts({std::to_string(port), std::to_string(speed), std::to_string(usbOnly),
                            std::to_string(autoDetect)});
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

struct Values {
    int32_t port, speed, usbOnly, autoDetect;
    bool operator==(const Values&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Values& v) {
    return os << v.port << "/" << v.speed << "/" << v.usbOnly << "/" << v.autoDetect;
}
Values ValuesOf(const SettingsFile& c) {
    return {c.ComPortNumber, c.ComPortBaudRate, c.UsbPortsOnly, c.UsbPortAutoDetection};
}
const Values kDefaults{1, 9600, 1, 1};

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "bw-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        exePath = dir + "/brandwick";
        configPath = dir + "/Brandwick_1_4.cfg";
    }
    void TearDown() override {
        test::FailReadsAt(-1);
        test::FailWritesAt(-1);
        chmod(dir.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string dir, exePath, configPath;
};

TEST_F(SettingsFileTest, LayoutTextsHaveTheirFixedLengths) {
    EXPECT_EQ(kHeader.size(), 73u);
    const size_t lengths[4] = {23, 24, 22, 31};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kFields[i].label.size(), lengths[i]) << i;
}

TEST_F(SettingsFileTest, MissingFileIsCreatedWithTheDefaultsAndAnUnchangedRunWritesNothing) {
    {
        SettingsFile config(exePath);
        EXPECT_EQ(config.ExeDirectory, dir);
        EXPECT_EQ(config.ConfigPath, configPath);
        EXPECT_EQ(config.FileUsable, 1);
        EXPECT_EQ(config.NeedsRewrite, 0);
        EXPECT_EQ(ValuesOf(config), kDefaults);
        const std::string created = ReadFile(configPath);
        ASSERT_EQ(created, Layout(1, 9600, 1, 1));
        ASSERT_EQ(created.size(), 1024u);
        // Marks where a save would write; they must survive the exit.
        std::string marked = created;
        Overlay(marked, 124, "xxxxxxxxxx");
        WriteFile(configPath, marked);
    }
    EXPECT_EQ(ReadFile(configPath).substr(124, 10), "xxxxxxxxxx");
}

TEST_F(SettingsFileTest, FileThatCanBeNeitherOpenedNorCreatedLeavesDefaultsAndIsNeverSaved) {
    // Tests run as root in CI, where a read-only folder does not stop writes; a missing folder
    // and a folder standing where the file belongs fail for root too.
    struct Case {
        const char* name;
        std::string exe;
        std::string mustStayMissing;
    };
    std::vector<Case> cases = {
        {"missing folder", dir + "/gone/brandwick", dir + "/gone"},
        {"folder in the file's place", exePath, ""},
    };
    fs::create_directory(configPath);
    if (geteuid() != 0) {
        fs::create_directory(dir + "/ro");
        chmod((dir + "/ro").c_str(), 0555);
        cases.push_back({"read-only folder", dir + "/ro/brandwick", dir + "/ro/Brandwick_1_4.cfg"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SettingsFile config(c.exe);
            EXPECT_EQ(config.FileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.ComPortBaudRate = 115200;
            config.Changed = 1;
        }
        if (!c.mustStayMissing.empty()) {
            EXPECT_FALSE(fs::exists(c.mustStayMissing));
        }
    }
    EXPECT_TRUE(fs::is_directory(configPath));
    EXPECT_TRUE(fs::is_empty(configPath));
}

TEST_F(SettingsFileTest, BadHeaderGetsAFreshHeaderAndDefaultsInPlace) {
    std::string edited = Layout(5, 19200, 0, 0);
    edited[3] = 'X';
    Overlay(edited, 80, "stray");
    Overlay(edited, 1000, "end");
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"edited header", edited},
        {"shorter than the header", "abc"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(configPath, c.before);
        std::string expected = c.before;
        Overlay(expected, 0, kHeader);
        const char* defaults[4] = {"1", "9600", "1", "1"};
        for (int i = 0; i < 4; ++i) {
            Overlay(expected, kFields[i].offset,
                    kFields[i].label + defaults[i] + std::string(10, ' '));
        }
        {
            SettingsFile config(exePath);
            EXPECT_EQ(config.FileUsable, 1);
            EXPECT_EQ(config.NeedsRewrite, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            EXPECT_EQ(ReadFile(configPath), expected);
        }
        EXPECT_EQ(ReadFile(configPath), expected);  // nothing more at exit
    }
}

TEST_F(SettingsFileTest, HeaderThatCannotBeWrittenLeavesTheFileUnusable) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        // /dev/full opens for writing and reads back zeros, but every write fails; it is no
        // regular file of ours either, so it is not even opened.
        {"link to /dev/full", [&] { fs::create_symlink("/dev/full", configPath); }},
        {"file whose writes fail",
         [&] {
             WriteFile(configPath, "not the header");
             test::FailWritesAt(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        {
            SettingsFile config(exePath);
            test::FailWritesAt(-1);
            EXPECT_EQ(config.FileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
        }
        fs::remove(configPath);
    }
}

// What stands at the file's name but is not a file of ours is neither written nor followed: the
// settings stay at their defaults and unsaved, as for a file that cannot be opened.
TEST_F(SettingsFileTest, NothingIsWrittenThroughALinkToWhatIsNotAFileOfOurs) {
    const std::string missing = dir + "/missing-target";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {
        {"dangling link", missing},
        {"link to a FIFO of ours", fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.target, configPath);
        {
            SettingsFile config(exePath);
            EXPECT_EQ(config.FileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.ComPortNumber = 7;
            config.Changed = 1;
        }
        EXPECT_TRUE(fs::is_symlink(configPath));
        EXPECT_EQ(fs::read_symlink(configPath), c.target);
        fs::remove(configPath);
    }
    EXPECT_FALSE(fs::exists(missing)) << "the link's target was created";
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Root running with another user's settings folder: that user's file keeps every byte, whether
// it stands there itself or is reached through a link.
TEST_F(SettingsFileTest, AnotherUsersFileIsNeverWritten) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    constexpr uid_t kOtherUser = 65534;
    // A bad header would be repaired at loading, a change written at exit: neither may happen.
    std::string before = Layout(5, 19200, 0, 0);
    before[3] = 'X';
    const std::string target = dir + "/other-user.cfg";
    struct Case {
        const char* name;
        bool throughLink;
    };
    const Case cases[] = {{"the file itself", false}, {"a link to it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.throughLink ? target : configPath;
        WriteFile(file, before);
        ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherUser), 0);
        if (c.throughLink)
            fs::create_symlink(target, configPath);
        {
            SettingsFile config(exePath);
            EXPECT_EQ(config.FileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.ComPortNumber = 7;
            config.Changed = 1;
        }
        EXPECT_EQ(ReadFile(file), before);
        fs::remove(configPath);
    }
}

// A settings file kept elsewhere (a dotfiles folder) and linked in is the user's own: it is read
// and written through the link, which stays a link.
TEST_F(SettingsFileTest, ALinkToAFileOfOursIsFollowed) {
    const std::string target = dir + "/kept-elsewhere.cfg";
    WriteFile(target, Layout(5, 19200, 0, 1));
    fs::create_symlink(target, configPath);
    {
        SettingsFile config(exePath);
        EXPECT_EQ(config.FileUsable, 1);
        EXPECT_EQ(ValuesOf(config), (Values{5, 19200, 0, 1}));
        config.ComPortNumber = 7;
        config.Changed = 1;
    }
    EXPECT_TRUE(fs::is_symlink(configPath));
    EXPECT_EQ(ReadFile(target), Layout(7, 19200, 0, 1));
}

// Sound header, bad contents: what loads, and what the whole-file rewrite at exit leaves.
TEST_F(SettingsFileTest, BadContentsAreRewrittenWholeAtExitWithThePortInUse) {
    std::string badLabel = Layout(5, 19200, 0, 0);
    badLabel[205] = 'X';  // inside the speed label
    struct Case {
        const char* name;
        std::string before;
        long failReadAt;
        Values loaded;
        int32_t portInUse;
        std::string after;
    };
    const std::string tail = "TAIL";
    const Case cases[] = {
        {"a label differs", badLabel + tail, -1, kDefaults, 7, Layout(7, 9600, 1, 1) + tail},
        {"the speed value cannot be read",
         Layout(5, 19200, 0, 0),
         224,
         {5, 9600, 1, 1},
         5,
         Layout(5, 9600, 1, 1)},
        {"the port value cannot be read", Layout(5, 19200, 0, 0), 123, kDefaults, 2,
         Layout(2, 9600, 1, 1)},
        {"speed not accepted",
         Layout(5, 12345, 0, 0),
         -1,
         {5, 9600, 0, 0},
         0,
         Layout(0, 9600, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(configPath, c.before);
        {
            test::FailReadsAt(c.failReadAt);
            SettingsFile config(exePath);
            test::FailReadsAt(-1);
            EXPECT_EQ(config.FileUsable, 1);
            EXPECT_EQ(config.NeedsRewrite, 1);
            EXPECT_EQ(ValuesOf(config), c.loaded);
            EXPECT_EQ(ReadFile(configPath), c.before);  // loading leaves it alone
            config.SetPortInUse(c.portInUse);
        }
        EXPECT_EQ(ReadFile(configPath), c.after);
    }
}

TEST_F(SettingsFileTest, RewriteWithoutAPortSourceKeepsTheSetting) {
    WriteFile(configPath, Layout(5, 12345, 0, 1));
    { SettingsFile config(exePath); }
    EXPECT_EQ(ReadFile(configPath), Layout(5, 9600, 0, 1));
}

TEST_F(SettingsFileTest, ValuesReadFromTheTenBytesAfterTheirLabels) {
    struct Case {
        std::vector<std::string> texts;
        Values loaded;
    };
    const Case cases[] = {
        {{"1", "14400", "1", "1"}, {1, 14400, 1, 1}},  // accepted though the list lacks it
        {{"-3", "2400", "0", "0"}, {3, 2400, 0, 0}},
        {{"abc", "115200", "7", "-1"}, {0, 115200, 1, 1}},
        {{"+12x", "57600", "", "0000"}, {12, 57600, 0, 0}},
        {{"\t 42", "4800", " 0", "x1"}, {42, 4800, 0, 0}},
        {{"9999999999", "38400", "1", "1"}, {INT_MAX, 38400, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0] + "|" + c.texts[1] + "|" + c.texts[2] + "|" + c.texts[3]);
        const std::string before = LayoutWithTexts(c.texts);
        WriteFile(configPath, before);
        {
            SettingsFile config(exePath);
            EXPECT_EQ(config.NeedsRewrite, 0);
            EXPECT_EQ(ValuesOf(config), c.loaded);
        }
        EXPECT_EQ(ReadFile(configPath), before);  // nothing changed, nothing written
    }
}

TEST_F(SettingsFileTest, ChangedValuesAreWrittenBackOverLongerOldOnes) {
    std::string before = LayoutWithTexts({"12", "115200", "7", "1"});
    Overlay(before, 80, "stray");  // the header is not written again, so this stays
    WriteFile(configPath, before);
    {
        SettingsFile config(exePath);
        EXPECT_EQ(ValuesOf(config), (Values{12, 115200, 1, 1}));
        config.ComPortBaudRate = 9600;
        config.ComPortNumber = 3;
        config.Changed = 1;
    }
    std::string expected = Layout(3, 9600, 1, 1);
    Overlay(expected, 80, "stray");
    const std::string after = ReadFile(configPath);
    EXPECT_EQ(after.substr(224, 16), "9600" + std::string(12, ' '));
    EXPECT_EQ(after.substr(322, 11), "1" + std::string(10, ' '));
    EXPECT_EQ(after, expected);
}

TEST_F(SettingsFileTest, SaveAtExitNeverCreatesAVanishedFile) {
    struct Case {
        const char* name;
        std::string before;
    };
    const Case cases[] = {
        {"changed", Layout(1, 9600, 1, 1)},
        {"needs rewrite", Layout(1, 12345, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(configPath, c.before);
        {
            SettingsFile config(exePath);
            config.Changed = 1;
            fs::remove(configPath);
        }
        EXPECT_FALSE(fs::exists(configPath));
    }
}

TEST_F(SettingsFileTest, SaveRunsOnce) {
    {
        SettingsFile config(exePath);
        config.ComPortNumber = 4;
        config.Changed = 1;
        config.Save();
        EXPECT_EQ(config.Changed, 0);
        EXPECT_EQ(ReadFile(configPath), Layout(4, 9600, 1, 1));
        WriteFile(configPath, "replaced");
    }
    EXPECT_EQ(ReadFile(configPath), "replaced");
}

// The program's own instance keeps its file in the user's settings folder, never beside the
// executable (an installed program's folder is not writable): XDG_CONFIG_HOME, else
// $HOME/.config, with the missing folders created.
TEST_F(SettingsFileTest, ProgramsFileLivesInTheUserSettingsFolder) {
    struct Case {
        const char* name;
        const char* xdg;  // nullptr: unset
        std::string home;
        std::string folder;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", "set", dir + "/home", dir + "/xdg/config/brandwick"},
        {"empty XDG_CONFIG_HOME", "", dir + "/home", dir + "/home/.config/brandwick"},
        {"HOME only", nullptr, dir + "/home", dir + "/home/.config/brandwick"},
    };
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string keptXdg = savedXdg ? savedXdg : "", keptHome = savedHome ? savedHome : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg == nullptr)
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", *c.xdg ? (dir + "/xdg/config").c_str() : "", 1);
        setenv("HOME", c.home.c_str(), 1);
        EXPECT_EQ(UserSettingsFolder(), c.folder);
        {
            SettingsFile config;
            EXPECT_EQ(config.ConfigPath, c.folder + "/Brandwick_1_4.cfg");
            EXPECT_EQ(config.FileUsable, 1);
            config.ComPortNumber = 7;
            config.Changed = 1;
        }
        EXPECT_EQ(ReadFile(c.folder + "/Brandwick_1_4.cfg"), Layout(7, 9600, 1, 1));
        {
            SettingsFile again;
            EXPECT_EQ(again.ComPortNumber, 7);
        }
        fs::remove_all(dir + "/xdg");
        fs::remove_all(dir + "/home");
    }
    savedXdg ? setenv("XDG_CONFIG_HOME", keptXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", keptHome.c_str(), 1) : unsetenv("HOME");
}

TEST_F(SettingsFileTest, NoSettingsFolderLeavesTheDefaults) {
    SettingsFile config(exePath, "");
    EXPECT_EQ(config.FileUsable, 0);
    EXPECT_EQ(ValuesOf(config), kDefaults);
    // A given folder is not made: a file stands where its parent would go.
    WriteFile(dir + "/blocked", "x");
    SettingsFile blocked(exePath, dir + "/blocked/brandwick");
    EXPECT_EQ(blocked.FileUsable, 0);
    EXPECT_EQ(ValuesOf(blocked), kDefaults);
}

}  // namespace
}  // namespace brandwick

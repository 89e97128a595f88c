// The settings file on a real file system: its exact bytes, the repairs on loading and the two
// saves at exit. The same cases run on Linux and on Windows; each system's own checks are in
// settings_file_posix_test.cpp and settings_file_win32_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings_test_support.h"

namespace brandwick::test {
namespace {

namespace fs = std::filesystem;

// Values start right after their labels, so the byte positions used in these tests rest on these
// lengths: the speed value is at 224 and its label has 24 bytes, so the label begins at 200.
TEST_F(SettingsFileTest, LayoutTextsHaveTheirFixedLengths) {
    EXPECT_EQ(kHeader.size(), 73u);
    const size_t lengths[4] = {23, 24, 22, 31};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kFields[i].label.size(), lengths[i]) << i;
}

TEST_F(SettingsFileTest, MissingFileIsCreatedWithTheDefaultsAndAnUnchangedRunWritesNothing) {
    {
        SettingsFile config(exePath);
        EXPECT_EQ(config.exeDirectory, dir);
        EXPECT_EQ(config.configPath, configPath);
        EXPECT_EQ(config.fileUsable, 1);
        EXPECT_EQ(config.needsRewrite, 0);
        EXPECT_EQ(ValuesOf(config), kDefaults);
        const std::string created = ReadFile(configPath);
        ASSERT_EQ(created, Layout(1, 9600, 1, 1));
        ASSERT_EQ(created.size(), 1024u);
        // Marks where a save would write; they must survive the exit.
        std::string marked = created;
        // The port value starts at 123, so a save would put "1" there and ten blanks over 124 to
        // 133, wiping out exactly these ten marks.
        Overlay(marked, 124, "xxxxxxxxxx");
        WriteFile(configPath, marked);
    }
    EXPECT_EQ(ReadFile(configPath).substr(124, 10), "xxxxxxxxxx");
}

TEST_F(SettingsFileTest, FileThatCanBeNeitherOpenedNorCreatedLeavesDefaultsAndIsNeverSaved) {
    // A missing folder and a folder standing where the file belongs fail for root too (a
    // read-only folder: settings_file_posix_test.cpp).
    struct Case {
        const char* name;
        std::string exe;
        std::string mustStayMissing;
    };
    const Case cases[] = {
        {"missing folder", In("gone") + kSeparator + "brandwick", In("gone")},
        {"folder in the file's place", exePath, ""},
    };
    fs::create_directory(PathOf(configPath));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SettingsFile config(c.exe);
            EXPECT_EQ(config.fileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.comPortBaudRate = 115200;
            // Asks for a save at exit, so the checks below show that an unusable file holds it
            // back.
            config.changed = 1;
        }
        if (!c.mustStayMissing.empty()) {
            EXPECT_FALSE(fs::exists(PathOf(c.mustStayMissing)));
        }
    }
    EXPECT_TRUE(fs::is_directory(PathOf(configPath)));
    EXPECT_TRUE(fs::is_empty(PathOf(configPath)));
}

TEST_F(SettingsFileTest, BadHeaderGetsAFreshHeaderAndDefaultsInPlace) {
    std::string edited = Layout(5, 19200, 0, 0);
    edited[3] = 'X';
    // Both strays must outlive the repair, which writes the header and the four fields over the
    // old bytes and nothing else. Bytes 80 to 84 lie between the 73-byte header and the port label
    // at 100.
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
            EXPECT_EQ(config.fileUsable, 1);
            EXPECT_EQ(config.needsRewrite, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            // Compared while the object is alive: the repair is done at loading, not left for
            // exit.
            EXPECT_EQ(ReadFile(configPath), expected);
        }
        EXPECT_EQ(ReadFile(configPath), expected);  // nothing more at exit
    }
}

// Sound header, bad contents: what loads, and what the whole-file rewrite at exit leaves (a value
// that cannot be read: settings_file_posix_test.cpp).
TEST_F(SettingsFileTest, BadContentsAreRewrittenWholeAtExitWithThePortInUse) {
    std::string badLabel = Layout(5, 19200, 0, 0);
    badLabel[205] = 'X';  // inside the speed label
    const std::string tail = "TAIL";
    // After the old bytes come the read offset to fail (-1 for none), the values loaded, the port
    // in use at exit and the bytes left behind. One bad label costs all four values, whereas a
    // refused speed turns 12345 into 9600 and keeps the other three. The port written is the one
    // in use, 7 or 0, not the loaded one, and the tail past byte 1024 stays.
    const RewriteCase cases[] = {
        {"a label differs", badLabel + tail, -1, kDefaults, 7, Layout(7, 9600, 1, 1) + tail},
        {"speed not accepted",
         Layout(5, 12345, 0, 0),
         -1,
         {5, 9600, 0, 0},
         0,
         Layout(0, 9600, 0, 0)},
    };
    for (const RewriteCase& c : cases)
        ExpectRewrittenWholeAtExit(c);
}

// With no source for the port in use, the rewrite keeps the loaded 5. The refused 12345 is enough
// to cause it, as changed is not set here.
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
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without a leading number gives 0. The port loses its minus sign (-3 gives 3)
    // and is capped at INT_MAX; a non-zero flag such as 7 or -1 loads as 1.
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
            // Texts such as 7 or -3 are converted in memory without counting as damage, so the
            // file keeps them.
            EXPECT_EQ(config.needsRewrite, 0);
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
        config.comPortBaudRate = 9600;
        config.comPortNumber = 3;
        config.changed = 1;
    }
    std::string expected = Layout(3, 9600, 1, 1);
    Overlay(expected, 80, "stray");
    const std::string after = ReadFile(configPath);
    // The blanks written after the number matter: without them, 9600 over 115200 would leave the
    // last two old digits and read as 960000.
    EXPECT_EQ(after.substr(224, 16), "9600" + std::string(12, ' '));
    // The stored 7 was loaded as 1 and is saved that way, though the test changed just the speed
    // and the port.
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
            config.changed = 1;
            // The file goes between loading and exit, so a save that created it on opening would
            // show up below.
            fs::remove(PathOf(configPath));
        }
        EXPECT_FALSE(fs::exists(PathOf(configPath)));
    }
}

TEST_F(SettingsFileTest, SaveRunsOnce) {
    {
        SettingsFile config(exePath);
        config.comPortNumber = 4;
        config.changed = 1;
        config.Save();
        EXPECT_EQ(config.changed, 0);
        EXPECT_EQ(ReadFile(configPath), Layout(4, 9600, 1, 1));
        // Save has cleared changed, so the destructor must leave this text alone; a second save
        // would write over it.
        WriteFile(configPath, "replaced");
    }
    EXPECT_EQ(ReadFile(configPath), "replaced");
}

TEST_F(SettingsFileTest, NoSettingsFolderLeavesTheDefaults) {
    SettingsFile config(exePath, "");
    EXPECT_EQ(config.fileUsable, 0);
    EXPECT_EQ(ValuesOf(config), kDefaults);
    // A given folder is not made: a file stands where its parent would go.
    WriteFile(In("blocked"), "x");
    // The parent path is a plain file, so the folder cannot be created, even by root.
    SettingsFile blocked(exePath, In("blocked") + kSeparator + "brandwick");
    EXPECT_EQ(blocked.fileUsable, 0);
    EXPECT_EQ(ValuesOf(blocked), kDefaults);
}

}  // namespace
}  // namespace brandwick::test

// The settings file's POSIX checks: links, FIFOs, devices, owners, permissions and the XDG folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "read_fault.h"
#include "settings/settings_file.h"
#include "settings_test_support.h"

namespace brandwick::test {

const char kSeparator[] = "/";

std::string MakeTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bw-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void CleanUpTestFolder(const std::string& dir) {
    FailReadsAt(-1);
    FailWritesAt(-1);
    chmod(dir.c_str(), 0700);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {

namespace fs = std::filesystem;

// Tests run as root in CI, where a read-only folder does not stop writes.
TEST_F(SettingsFileTest, AReadOnlyFolderLeavesDefaultsAndIsNeverSaved) {
    if (geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    fs::create_directory(dir + "/ro");
    chmod((dir + "/ro").c_str(), 0555);
    {
        SettingsFile config(dir + "/ro/brandwick");
        EXPECT_EQ(config.fileUsable, 0);
        EXPECT_EQ(ValuesOf(config), kDefaults);
        config.comPortBaudRate = 115200;
        config.changed = 1;
    }
    EXPECT_FALSE(fs::exists(dir + "/ro/Brandwick_1_4.cfg"));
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
            EXPECT_EQ(config.fileUsable, 0);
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
            EXPECT_EQ(config.fileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.comPortNumber = 7;
            config.changed = 1;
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
            EXPECT_EQ(config.fileUsable, 0);
            EXPECT_EQ(ValuesOf(config), kDefaults);
            config.comPortNumber = 7;
            config.changed = 1;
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
        EXPECT_EQ(config.fileUsable, 1);
        EXPECT_EQ(ValuesOf(config), (Values{5, 19200, 0, 1}));
        config.comPortNumber = 7;
        config.changed = 1;
    }
    EXPECT_TRUE(fs::is_symlink(configPath));
    EXPECT_EQ(ReadFile(target), Layout(7, 19200, 0, 1));
}

TEST_F(SettingsFileTest, AValueThatCannotBeReadIsRewrittenWholeAtExitWithThePortInUse) {
    const RewriteCase cases[] = {
        {"the speed value cannot be read",
         Layout(5, 19200, 0, 0),
         224,
         {5, 9600, 1, 1},
         5,
         Layout(5, 9600, 1, 1)},
        {"the port value cannot be read", Layout(5, 19200, 0, 0), 123, kDefaults, 2,
         Layout(2, 9600, 1, 1)},
    };
    for (const RewriteCase& c : cases)
        ExpectRewrittenWholeAtExit(c, test::FailReadsAt);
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
            EXPECT_EQ(config.configPath, c.folder + "/Brandwick_1_4.cfg");
            EXPECT_EQ(config.fileUsable, 1);
            config.comPortNumber = 7;
            config.changed = 1;
        }
        EXPECT_EQ(ReadFile(c.folder + "/Brandwick_1_4.cfg"), Layout(7, 9600, 1, 1));
        {
            SettingsFile again;
            EXPECT_EQ(again.comPortNumber, 7);
        }
        fs::remove_all(dir + "/xdg");
        fs::remove_all(dir + "/home");
    }
    savedXdg ? setenv("XDG_CONFIG_HOME", keptXdg.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", keptHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace brandwick::test

/*
 * Checks how COM numbers turn into device paths and back. Numbers 1 to 96 fall into three blocks
 * of 32 names, ttyS, ttyUSB and ttyACM, and the reverse lookup accepts just those names. A live
 * link in the port folder goes before the block's name and also serves numbers beyond 96. The
 * roots are passed in, so the tests work on a temporary folder; the last test covers the defaults
 * taken from the environment.
 */
#include "ports/com_device_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "serial/serial_test_support.h"

namespace brandwick {
namespace {

using testing::TempConfigHome;

TEST(ComDeviceMap, FixedRangesBothWays) {
    struct Case {
        int com;
        const char* name;  // "" when the number has no fixed device
    };
    // The rows sit on the block edges: 32 is the last ttyS and 33 the first ttyUSB, so 40 gives 40
    // - 33 = 7, ttyUSB7.
    const Case cases[] = {
        {0, ""},          {1, "ttyS0"},     {32, "ttyS31"},  {33, "ttyUSB0"},
        {40, "ttyUSB7"},  {64, "ttyUSB31"}, {65, "ttyACM0"}, {67, "ttyACM2"},
        {96, "ttyACM31"}, {97, ""},         {255, ""},       {-3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.com);
        EXPECT_EQ(FixedRangeDeviceName(c.com), c.name);
        if (*c.name != '\0') {
            EXPECT_EQ(FixedRangeComNumber(c.name), c.com);
        }
    }
}

TEST(ComDeviceMap, NamesOutsideTheRangesHaveNoNumber) {
    // A name needs a plain index from 0 to 31: ttyS32 is one too high, and ttyS01 is refused for
    // its leading zero.
    for (const char* name : {"ttyS32", "ttyUSB", "ttyS01", "ttyACM100", "ttyAMA0", "ttyUSBx", "tty",
                             "", "ttyS-1", "rfcomm0"}) {
        EXPECT_EQ(FixedRangeComNumber(name), std::nullopt) << name;
    }
}

TEST(ComDeviceMap, LivePortFolderLinksTakePrecedence) {
    TempConfigHome home;
    ComRoots roots;
    roots.devDir = "/devroot";
    roots.portFolder = home.PortFolder();
    const std::string folder = home.PortFolder();
    const std::string device = home.Root() + "/pts7";  // stands for a device node
    // The file has to exist, or the links to it would count as dangling.
    std::ofstream(device) << "";
    std::filesystem::create_symlink(device, folder + "/COM5");
    std::filesystem::create_symlink(device, folder + "/COM200");
    // Dangling links (the device is gone) are no port: the fixed range's node stands, if any.
    std::filesystem::create_symlink(home.Root() + "/gone", folder + "/COM40");
    std::filesystem::create_symlink(home.Root() + "/gone", folder + "/COM150");
    std::filesystem::create_symlink(folder + "/COM41", folder + "/COM41");  // a loop
    std::ofstream(folder + "/COM6") << "not a link\n";
    std::ofstream(folder + "/COM5.description") << "Some bridge\n";
    // Both links are live, but 256 and 0 lie outside the COM numbers, so they give no path.
    std::filesystem::create_symlink(device, folder + "/COM256");
    std::filesystem::create_symlink(device, folder + "/COM0");

    struct Case {
        int com;
        std::string path;
    };
    // COM41 is a loop and falls back to 41 - 33 = 8, ttyUSB8; COM150 dangles and has no block to
    // fall back to.
    const Case cases[] = {
        {5, folder + "/COM5"},
        {200, folder + "/COM200"},
        {40, "/devroot/ttyUSB7"},
        {41, "/devroot/ttyUSB8"},
        {150, ""},
        {6, "/devroot/ttyS5"},
        {7, "/devroot/ttyS6"},
        {256, ""},
        {0, ""},
        {151, ""},
        {70, "/devroot/ttyACM5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComDevicePath(c.com, roots), c.path) << c.com;
        // A prefix test: expected paths inside the port folder are the ones PortFolderLink must
        // return, and for the others it returns an empty string.
        const bool live = c.path.rfind(folder, 0) == 0;
        EXPECT_EQ(PortFolderLink(c.com, roots), live ? c.path : "") << c.com;
    }
}

TEST(ComDeviceMap, DefaultRootsFollowTheEnvironment) {
    // Copied into a string, because the setenv calls below may invalidate the pointer from getenv.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        const char* folder;
    };
    const Case cases[] = {
        {"/x/cfg", "/home/u", "/x/cfg/brandwick/ports"},
        {"", "/home/u", "/home/u/.config/brandwick/ports"},
        {nullptr, "/home/v", "/home/v/.config/brandwick/ports"},
    };
    for (const auto& c : cases) {
        if (c.xdg != nullptr) {
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        ::setenv("HOME", c.home, 1);
        const ComRoots roots = ComRoots::Default();
        EXPECT_EQ(roots.portFolder, c.folder);
        EXPECT_EQ(roots.devDir, "/dev");
        EXPECT_EQ(roots.sysClassTty, "/sys/class/tty");
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brandwick

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_tree.h"
#include "ports/port_discovery.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "support/bounded_child.h"

namespace brandwick {
namespace {

using testing::FakeTree;
using testing::Pty;
using testing::WriteText;
using namespace std::chrono_literals;

constexpr const char* kMaker = "VELTRIX USB to UART Bridge Controller";
constexpr const char* kCp210x = "Silicon Labs CP210x USB to UART Bridge";

struct Entry {
    int32_t number;
    std::string name;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const PortList& list) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < list.count; ++i)
        out.push_back({list.entries[static_cast<size_t>(i)].number,
                       list.entries[static_cast<size_t>(i)].name});
    return out;
}

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "{" << e.number << ", " << e.name << "}";
}

class DiscoveryTest : public ::testing::Test {
  protected:
    FakeTree tree;
    PortList com;
    PortList usb;

    void ScanBoth() {
        ScanUsbPorts(tree.Roots(), usb);
        ScanComPorts(tree.Roots(), com);
    }
};

TEST_F(DiscoveryTest, ComPortsComeInNumberOrder) {
    // Created in the order COM10, COM2, COM1, as a serial-port map may list them.
    for (int n : {10, 2, 1}) {
        WriteText(tree.Dev() / ("node" + std::to_string(n)), "");
        tree.AddFolderPort(n, tree.Dev() / ("node" + std::to_string(n)));
    }
    ScanBoth();
    EXPECT_EQ(Entries(com), (std::vector<Entry>{{1, "COM1"}, {2, "COM2"}, {10, "COM10"}}));
    EXPECT_EQ(usb.count, 0);
}

TEST_F(DiscoveryTest, FixedRangesListOnlyNodesThatAreThere) {
    tree.AddUart(0, 4);                   // a 16550A: COM1
    tree.AddUart(1, 0);                   // placeholder without a UART
    WriteText(tree.Dev() / "ttyS2", "");  // node without sysfs entry
    tree.AddUsbTty("ttyUSB0", "FT232R USB UART", "ftdi_sio");
    tree.AddUsbTty("ttyACM1", "", "");
    ScanBoth();
    EXPECT_EQ(Entries(com), (std::vector<Entry>{{1, "COM1"}, {33, "COM33"}, {66, "COM66"}}));
}

TEST_F(DiscoveryTest, PortFolderTakesPrecedenceAndSkipsWhatIsNoPort) {
    Pty pty;
    tree.AddUsbTty("ttyUSB0", kMaker, "cp210x");         // COM33 by the fixed range...
    tree.AddFolderPort(33, pty.SlavePath(), "Virtual");  // ...but the folder's COM33 wins
    tree.AddFolderPort(40, tree.Dev() / "gone");         // dangling: device unplugged
    for (const char* bad : {"COM0", "COM256", "COM05", "COMX", "COM+7", "com8"})
        testing::fs::create_symlink(pty.SlavePath(), tree.PortFolder() / bad);
    WriteText(tree.PortFolder() / "COM9", "a regular file, not a link");
    ScanBoth();
    EXPECT_EQ(Entries(com), (std::vector<Entry>{{33, "COM33"}}));
    EXPECT_EQ(usb.count, 0) << "the folder's description decides, not the device it hides";
}

// A link left behind by a device that is gone must not hide the fixed range's device: the list
// and the open name the same node for every listed number.
TEST_F(DiscoveryTest, DanglingLinkGivesWayToTheFixedRangeForListAndOpen) {
    tree.AddUart(0, 4);                                    // COM1 by the fixed range
    tree.AddFolderPort(1, tree.Dev() / "simulator-gone");  // dangling COM1
    tree.AddFolderPort(2, tree.Dev() / "also-gone");       // dangling, nothing behind COM2
    ScanBoth();
    EXPECT_EQ(Entries(com), (std::vector<Entry>{{1, "COM1"}}));
    const ComRoots roots = tree.Roots();
    for (const PresentPort& port : PresentComPorts(roots))
        EXPECT_EQ(ComDevicePath(port.comNumber, roots), port.node) << port.comNumber;
    EXPECT_EQ(ComDevicePath(1, roots), (tree.Dev() / "ttyS0").string());
}

// COM<n>.url makes port n a network port, described as one unless COM<n>.description says
// otherwise. What is no well-formed URL is no port, and never a path to a device.
TEST_F(DiscoveryTest, UrlFilesMakeNetworkPorts) {
    Pty pty;
    tree.AddFolderUrl(5, "rfc2217://10.0.0.7:2217");
    tree.AddFolderUrl(6, "tcp://rig-6:4001", kMaker);
    tree.AddFolderUrl(7, "tcp://[::1]:4001");
    tree.AddFolderUrl(8, "tcp://host");         // no port
    tree.AddFolderUrl(9, "/dev/ttyUSB0");       // a path is no URL
    tree.AddFolderUrl(10, "tcp://other:4001");  // beside a live link, which wins
    tree.AddFolderPort(10, pty.SlavePath(), "Virtual");
    WriteText(tree.Dev() / "ttyS8", "");  // COM9's fixed node: the file does not replace it
    ScanBoth();
    EXPECT_EQ(Entries(com),
              (std::vector<Entry>{{5, "COM5"}, {6, "COM6"}, {7, "COM7"}, {10, "COM10"}}));
    EXPECT_EQ(Entries(usb), (std::vector<Entry>{{6, "COM6"}})) << "its description names a bridge";
    const ComRoots roots = tree.Roots();
    std::map<int32_t, std::pair<std::string, std::string>> seen;
    for (const PresentPort& port : PresentComPorts(roots)) {
        EXPECT_EQ(ComDevicePath(port.comNumber, roots), port.node) << port.comNumber;
        seen[port.comNumber] = {port.node, PortDescription(port, roots)};
    }
    EXPECT_EQ(seen[5], std::make_pair(std::string("rfc2217://10.0.0.7:2217"),
                                      std::string("сетевой порт 10.0.0.7:2217")));
    EXPECT_EQ(seen[6].second, kMaker);
    EXPECT_EQ(seen[7].second, "сетевой порт [::1]:4001");
    EXPECT_EQ(seen[10].first, (tree.PortFolder() / "COM10").string());
    EXPECT_EQ(ComDevicePath(8, roots), (tree.Dev() / "ttyS7").string());
    EXPECT_EQ(PortFolderUrl(9, roots), "");
}

TEST_F(DiscoveryTest, RecognisedBridgesMakerFirstThenCp210x) {
    Pty a, b, c;
    tree.AddFolderPort(5, a.SlavePath(), kCp210x);        // CP210x on COM5 -> 2105
    tree.AddFolderPort(9, b.SlavePath(), kMaker);         // maker's bridge on COM9
    tree.AddFolderPort(12, c.SlavePath(), "Some modem");  // not a bridge
    tree.AddUsbTty("ttyUSB0", "CP2102 USB to UART Bridge Controller", "cp210x");  // COM33
    tree.AddUsbTty("ttyUSB4", kMaker, "cp210x");                                  // COM37
    tree.AddUsbTty("ttyUSB5", "", "cp210x");  // no product string at all: still a CP210x
    tree.AddUsbTty("ttyACM0", "Arduino Uno", "cdc_acm");  // COM65
    ScanBoth();
    EXPECT_EQ(Entries(usb),
              (std::vector<Entry>{
                  {9, "COM9"}, {37, "COM37"}, {2105, "COM5"}, {21033, "COM33"}, {21038, "COM38"}}));
    EXPECT_EQ(com.count, 7);
}

TEST_F(DiscoveryTest, FolderEntryWithoutDescriptionUsesTheDeviceItPointsAt) {
    tree.AddUsbTty("ttyUSB7", kMaker, "cp210x");
    tree.AddFolderPort(3, tree.Dev() / "ttyUSB7");
    tree.AddUsbTty("ttyUSB8", "USB2.0-Serial", "ch341-uart");
    tree.AddFolderPort(4, tree.Dev() / "ttyUSB8");
    ScanBoth();
    // COM40 and COM41 are the fixed-range numbers of the same two nodes.
    EXPECT_EQ(Entries(usb), (std::vector<Entry>{{3, "COM3"}, {40, "COM40"}}));
    EXPECT_EQ(Entries(com),
              (std::vector<Entry>{{3, "COM3"}, {4, "COM4"}, {40, "COM40"}, {41, "COM41"}}));
}

// A description is the first line of a regular file, at most 256 bytes. Whatever else stands at
// its name gives none, and neither hangs the scan (a FIFO) nor eats memory (/dev/zero).
TEST_F(DiscoveryTest, DescriptionIsTheBoundedFirstLineOfARegularFile) {
    Pty pty;
    const std::string cyrillic = "Мост";  // two bytes a letter
    const std::string longLine(300, 'x');
    // 255 ASCII bytes, then a two-byte letter that the 256-byte bound cuts in two.
    const std::string cutLetter = std::string(255, 'y') + cyrillic;
    struct Case {
        const char* what;
        std::function<void(const testing::fs::path&)> make;
        std::string description;
    };
    const Case cases[] = {
        {"first line of several",
         [&](const testing::fs::path& p) { WriteText(p, std::string(kMaker) + " \r\nsecond\n"); },
         kMaker},
        {"line without its end", [&](const testing::fs::path& p) { WriteText(p, cyrillic); },
         cyrillic},
        {"longer than the bound", [&](const testing::fs::path& p) { WriteText(p, longLine); },
         longLine.substr(0, 256)},
        {"letter cut by the bound", [&](const testing::fs::path& p) { WriteText(p, cutLetter); },
         std::string(255, 'y')},
        {"FIFO", [](const testing::fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
        {"link to /dev/zero",
         [](const testing::fs::path& p) { testing::fs::create_symlink("/dev/zero", p); }, ""},
        {"folder", [](const testing::fs::path& p) { testing::fs::create_directory(p); }, ""},
    };
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.AddFolderPort(n, pty.SlavePath());
        c.make(tree.PortFolder() / ("COM" + std::to_string(n) + ".description"));
        const PresentPort port{n, (tree.PortFolder() / ("COM" + std::to_string(n))).string(), true};
        // In a child: a blocking open or an endless read would stop the test run.
        const std::optional<std::string> description =
            testing::RunInChild([&] { return PortDescription(port, tree.Roots()); }, 10s);
        EXPECT_EQ(description.value_or("<hung or crashed>"), c.description);
        ++n;
    }
}

TEST_F(DiscoveryTest, NothingPresentGivesEmptyLists) {
    com.Add(1, "COM1");
    usb.Add(7, "COM7");
    ScanBoth();
    EXPECT_EQ(com.count, 0);
    EXPECT_EQ(usb.count, 0);
    EXPECT_EQ(com.entries[0].name, "");
    EXPECT_EQ(usb.entries[0].number, 0);
}

TEST_F(DiscoveryTest, MissingRootsGiveEmptyLists) {
    ComRoots roots;
    roots.devDir = (tree.Root() / "no-dev").string();
    roots.sysClassTty = (tree.Root() / "no-sys").string();
    roots.portFolder = (tree.Root() / "no-ports").string();
    usb.Add(1, "COM1");  // what an earlier scan found
    ScanUsbPorts(roots, usb);
    ScanComPorts(roots, com);
    EXPECT_EQ(com.count, 0);
    EXPECT_EQ(usb.count, 0);
}

TEST_F(DiscoveryTest, AtMostOneHundredPortsAreListed) {
    Pty pty;
    for (int n = 1; n <= 120; ++n)
        tree.AddFolderPort(n, pty.SlavePath(), kMaker);
    ScanBoth();
    EXPECT_EQ(com.count, MaxListedPorts);
    EXPECT_EQ(usb.count, MaxListedPorts);
    for (const PortList* list : {&com, &usb})
        for (int i = 1; i < list->count; ++i)
            EXPECT_LT(list->entries[static_cast<size_t>(i - 1)].number,
                      list->entries[static_cast<size_t>(i)].number);
}

}  // namespace
}  // namespace brandwick

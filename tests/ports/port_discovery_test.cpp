#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tree.h"
#include "ports/port_discovery.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"

namespace brandwick {
namespace {

using testing::FakeTree;
using testing::Pty;
using testing::WriteText;

constexpr const char* kMaker = "VELTRIX USB to UART Bridge Controller";
constexpr const char* kCp210x = "Silicon Labs CP210x USB to UART Bridge";

struct Entry {
    int32_t number;
    std::string name;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const PortList& list) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < list.Count; ++i)
        out.push_back({list.Entries[static_cast<size_t>(i)].Number,
                       list.Entries[static_cast<size_t>(i)].Name});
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
    EXPECT_EQ(usb.Count, 0);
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
    EXPECT_EQ(usb.Count, 0) << "the folder's description decides, not the device it hides";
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
        EXPECT_EQ(ComDevicePath(port.ComNumber, roots), port.Node) << port.ComNumber;
    EXPECT_EQ(ComDevicePath(1, roots), (tree.Dev() / "ttyS0").string());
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
    EXPECT_EQ(com.Count, 7);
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

TEST_F(DiscoveryTest, NothingPresentGivesEmptyLists) {
    com.Add(1, "COM1");
    usb.Add(7, "COM7");
    ScanBoth();
    EXPECT_EQ(com.Count, 0);
    EXPECT_EQ(usb.Count, 0);
    EXPECT_EQ(com.Entries[0].Name, "");
    EXPECT_EQ(usb.Entries[0].Number, 0);
}

TEST_F(DiscoveryTest, MissingRootsGiveEmptyLists) {
    ComRoots roots;
    roots.DevDir = (tree.Root() / "no-dev").string();
    roots.SysClassTty = (tree.Root() / "no-sys").string();
    roots.PortFolder = (tree.Root() / "no-ports").string();
    usb.Add(1, "COM1");  // what an earlier scan found
    ScanUsbPorts(roots, usb);
    ScanComPorts(roots, com);
    EXPECT_EQ(com.Count, 0);
    EXPECT_EQ(usb.Count, 0);
}

TEST_F(DiscoveryTest, AtMostOneHundredPortsAreListed) {
    Pty pty;
    for (int n = 1; n <= 120; ++n)
        tree.AddFolderPort(n, pty.SlavePath(), kMaker);
    ScanBoth();
    EXPECT_EQ(com.Count, MaxListedPorts);
    EXPECT_EQ(usb.Count, MaxListedPorts);
    for (const PortList* list : {&com, &usb})
        for (int i = 1; i < list->Count; ++i)
            EXPECT_LT(list->Entries[static_cast<size_t>(i - 1)].Number,
                      list->Entries[static_cast<size_t>(i)].Number);
}

}  // namespace
}  // namespace brandwick

/*
 * Checks what the port and speed boxes show for given port lists and settings. The two USB
 * switches pick the list that fills the port box, an empty list gives one placeholder item with a
 * flag, and the configured port decides the selection. No device is touched: the lists are filled
 * by hand and the content is computed anew from them on each call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/port_boxes.h"
#include "ports/port_list.h"
#include "ports/port_settings.h"

namespace brandwick {
namespace {

using Items = std::vector<std::string>;

// Each test fills the lists the boxes read.
class BoxesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both switches start off, so a test that sets neither reads the COM list.
        config.usbPortAutoDetection = false;
        config.usbPortsOnly = false;
    }
    PortBoxContent Box() const { return PortBoxFor(lists, config); }

    PortSettings config;  // the settings' defaults
    PortLists lists;
};

TEST_F(BoxesTest, SourceListFollowsTheUsbSwitches) {
    lists.com.Add(1, "COM1");
    lists.com.Add(3, "COM3");
    lists.usb.Add(9, "COM9");
    struct Case {
        int autoDetection, usbOnly;
        Items items;
    };
    // Either switch alone is enough to replace the COM list with the USB list.
    const std::vector<Case> cases = {
        {0, 0, {"COM1", "COM3"}},
        {1, 0, {"COM9"}},
        {0, 1, {"COM9"}},
        {1, 1, {"COM9"}},
    };
    for (const auto& c : cases) {
        config.usbPortAutoDetection = c.autoDetection;
        config.usbPortsOnly = c.usbOnly;
        const PortBoxContent box = Box();
        EXPECT_EQ(box.items, c.items) << "auto " << c.autoDetection << " usb " << c.usbOnly;
        EXPECT_FALSE(box.noPorts) << "shown on white";
        EXPECT_EQ(box.selected, 0);
    }
}

TEST_F(BoxesTest, EmptySourceShowsNoPortsInRedEvenWithOtherComPorts) {
    for (int usbOnly : {0, 1}) {
        // With the switch off, the COM list itself has to be empty for the placeholder to appear.
        lists.com.Clear();
        if (usbOnly)
            lists.com.Add(1, "COM1");  // present, but USB-only hides it
        config.usbPortsOnly = usbOnly;
        const PortBoxContent box = Box();
        EXPECT_EQ(box.items, Items{"НЕТ ПОРТОВ"});
        EXPECT_TRUE(box.noPorts) << "shown on red";
        EXPECT_EQ(box.selected, 0);
    }
}

TEST_F(BoxesTest, ConfiguredPortIsSelectedUnlessAutoDetectionOrAbsent) {
    lists.com.Add(1, "COM1");
    lists.com.Add(3, "COM3");
    lists.com.Add(10, "COM10");
    lists.usb.Add(7, "COM7");
    // The entry's number differs from its name, so a configured 5 can match it just by the shown
    // name COM5.
    lists.usb.Add(2105, "COM5");
    struct Case {
        int autoDetection, usbOnly, configured, selected;
    };
    // The selection is an index into the list in use: 10 is the third COM entry, index 2. A port
    // that is not in the list gives index 0.
    const std::vector<Case> cases = {
        {0, 0, 10, 2}, {0, 0, 3, 1}, {0, 0, 5, 0},  // 5 absent: first item
        {0, 1, 5, 1},                               // the CP210x entry COM5 (number 2105)
        {1, 0, 5, 0},  {1, 1, 5, 0},                // automatic detection: always the first
    };
    for (const auto& c : cases) {
        config.usbPortAutoDetection = c.autoDetection;
        config.usbPortsOnly = c.usbOnly;
        config.comPortNumber = c.configured;
        EXPECT_EQ(Box().selected, c.selected)
            << "auto " << c.autoDetection << " usb " << c.usbOnly << " port " << c.configured;
    }
}

TEST_F(BoxesTest, SpeedBoxHoldsTheTableAndSelectsTheConfiguredSpeed) {
    EXPECT_EQ(SpeedItems(), (Items{"2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    // A speed outside the table selects index 0, shown as 2400, though the port control opens such
    // a port at 19200.
    const std::vector<std::pair<int32_t, int>> cases = {
        {57600, 5}, {115200, 6}, {2400, 0}, {9600, 2}, {14400, 0}, {0, 0}, {-9600, 0}};
    for (const auto& [speed, index] : cases) {
        config.comPortBaudRate = speed;
        EXPECT_EQ(ConfiguredSpeedIndex(config), index) << speed;
    }
}

}  // namespace
}  // namespace brandwick

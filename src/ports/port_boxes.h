#pragma once
// What the port and speed boxes of the settings page hold and which of their items is selected.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ports/port_list.h"
#include "ports/port_settings.h"

namespace brandwick {

inline constexpr std::array<int32_t, 7> SpeedTable = {2400,  4800,  9600,  19200,
                                                      38400, 57600, 115200};

// The list the port box shows: the USB list when automatic detection or USB-only is on.
const PortList& PortBoxSource(const PortLists& lists, const PortSettings& config);

struct PortBoxContent {
    // The source list's names, or the single item "НЕТ ПОРТОВ".
    std::vector<std::string> items;
    // The source list is empty: the box is shown on red.
    bool noPorts = true;
    // Item 0, or (without automatic detection) the item whose number is ComPortNumber.
    int selected = 0;

    bool operator==(const PortBoxContent&) const = default;
};

PortBoxContent PortBoxFor(const PortLists& lists, const PortSettings& config);

// The speed table's items, as the speed box lists them.
std::vector<std::string> SpeedItems();

// The index of the item that reads exactly ComPortBaudRate, else 0.
int ConfiguredSpeedIndex(const PortSettings& config);

}  // namespace brandwick

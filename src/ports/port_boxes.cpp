/*
 * Turns the scanned port lists and the settings into what the settings page's boxes show. The
 * speed functions both walk SpeedTable in order, so an index from one fits the items of the other.
 */
#include "ports/port_boxes.h"

#include "ports/port_text.h"

namespace brandwick {

const PortList& PortBoxSource(const PortLists& lists, const PortSettings& config) {
    return (config.usbPortAutoDetection || config.usbPortsOnly) ? lists.usb : lists.com;
}

PortBoxContent PortBoxFor(const PortLists& lists, const PortSettings& config) {
    const PortList& source = PortBoxSource(lists, config);
    PortBoxContent box;
    for (int32_t i = 0; i < source.count; ++i)
        box.items.push_back(source.entries[static_cast<size_t>(i)].name);
    // Taken before the placeholder goes in, as the items are never empty afterwards.
    box.noPorts = box.items.empty();
    if (box.noPorts) {
        box.items.emplace_back(NoPortsText);
        return box;
    }
    // Item 0 stays selected because PortControl opens the USB list's first entry under automatic
    // detection, whatever comPortNumber says.
    if (config.usbPortAutoDetection)
        return box;
    for (size_t i = 0; i < box.items.size(); ++i) {
        if (AbsNumberFromText(box.items[i]) == config.comPortNumber) {
            box.selected = static_cast<int>(i);
            break;
        }
    }
    return box;
}

std::vector<std::string> SpeedItems() {
    std::vector<std::string> items;
    for (int32_t speed : SpeedTable)
        items.push_back(std::to_string(speed));
    return items;
}

int ConfiguredSpeedIndex(const PortSettings& config) {
    for (size_t i = 0; i < SpeedTable.size(); ++i) {
        if (SpeedTable[i] == config.comPortBaudRate)
            return static_cast<int>(i);
    }
    return 0;
}

}  // namespace brandwick

#include "ports/port_boxes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ports/port_text.h"

namespace brandwick {

const PortList& PortBoxSource(const PortLists& lists, const PortSettings& config) {
    return (config.UsbPortAutoDetection != 0 || config.UsbPortsOnly != 0) ? lists.usb : lists.com;
}

void FillPortBox(WindowView& view, const PortLists& lists, const PortSettings& config) {
    const PortList& source = PortBoxSource(lists, config);
    view.SetItems(Control::ComPortNumberBox, {});
    view.SetCaption(Control::ComPortNumberBox, "");
    std::vector<std::string> names;
    for (int32_t i = 0; i < source.Count; ++i)
        names.push_back(source.Entries[static_cast<size_t>(i)].Name);
    if (names.empty()) {
        view.SetItems(Control::ComPortNumberBox, {std::string(NoPortsText)});
        view.SetColour(Control::ComPortNumberBox, Colour::Red);
    } else {
        view.SetItems(Control::ComPortNumberBox, names);
        view.SetColour(Control::ComPortNumberBox, Colour::White);
    }
}

void SelectConfiguredPort(WindowView& view, const PortLists& lists, const PortSettings& config) {
    view.SetSelectedIndex(Control::ComPortNumberBox, 0);
    if (config.UsbPortAutoDetection != 0)
        return;
    const PortList& source = config.UsbPortsOnly != 0 ? lists.usb : lists.com;
    // The box was filled from this list; never read past the items it really holds.
    const int count = std::min<int>(source.Count, view.ItemCount(Control::ComPortNumberBox));
    for (int i = 0; i < count; ++i) {
        if (AbsNumberFromText(view.ItemText(Control::ComPortNumberBox, i)) ==
            config.ComPortNumber) {
            view.SetSelectedIndex(Control::ComPortNumberBox, i);
            return;
        }
    }
}

void FillSpeedBox(WindowView& view) {
    std::vector<std::string> items;
    for (int32_t speed : SpeedTable)
        items.push_back(std::to_string(speed));
    view.SetItems(Control::ComPortBaudRateBox, items);
    view.SetSelectedIndex(Control::ComPortBaudRateBox, 0);
}

void SelectConfiguredSpeed(WindowView& view, const PortSettings& config) {
    const std::string wanted = std::to_string(config.ComPortBaudRate);
    const int count = view.ItemCount(Control::ComPortBaudRateBox);
    for (int i = 0; i < count; ++i) {
        if (view.ItemText(Control::ComPortBaudRateBox, i) == wanted) {
            view.SetSelectedIndex(Control::ComPortBaudRateBox, i);
            return;
        }
    }
    view.SetSelectedIndex(Control::ComPortBaudRateBox, 0);
}

}  // namespace brandwick

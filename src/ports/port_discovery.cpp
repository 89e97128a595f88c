/*
 * Builds the COM and USB port lists, both from PresentComPorts. Each scan fills and sorts a local
 * list before replacing the caller's, so no entry of an earlier scan lingers.
 */
#include "ports/port_discovery.h"

#include <string>

#include "ports/port_facts.h"
#include "ports/port_text.h"

namespace brandwick {

void ScanComPorts(const ComRoots& roots, PortList& list) {
    PortList fresh;
    for (const PresentPort& port : PresentComPorts(roots)) {
        std::string name = "COM" + std::to_string(port.comNumber);
        const int32_t number = NumberOrZero(ExtractNumberText(name));
        // A refused entry ends the scan; those gathered so far are still sorted and handed over.
        if (!fresh.Add(number, std::move(name)))
            break;
    }
    SortPortList(fresh);
    list = std::move(fresh);
}

PortListEntry UsbListEntry(std::string_view friendlyName) {
    // The number only places the entry in the list: PortControl reads the port to open from the
    // entry's name.
    return PortListEntry{AbsNumberFromText(friendlyName), PortNameFromFriendlyName(friendlyName)};
}

void ScanUsbPorts(const ComRoots& roots, PortList& list) {
    PortList fresh;
    for (const PresentPort& port : PresentComPorts(roots)) {
        const std::string description = PortDescription(port, roots);
        const std::string friendlyName =
            description.empty() ? std::string()
                                : description + " (COM" + std::to_string(port.comNumber) + ")";
        if (IsRecognisedBridge(friendlyName) && fresh.count < MaxListedPorts) {
            PortListEntry entry = UsbListEntry(friendlyName);
            fresh.Add(entry.number, std::move(entry.name));
        }
    }
    SortPortList(fresh);
    list = std::move(fresh);
}

}  // namespace brandwick

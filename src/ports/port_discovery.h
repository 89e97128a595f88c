#pragma once
// The two scans behind the port lists.
#include "ports/com_device_map.h"
#include "ports/port_list.h"

namespace brandwick {

// Rebuilds `list` with every COM port present ("COM<n>", number n), in number order.
void ScanComPorts(const ComRoots& roots, PortList& list);

// Rebuilds `list` with the ports whose friendly name "<description> (COM<n>)" names a recognised
// bridge; Number comes from every digit of the friendly name, so the maker's bridges sort before
// CP210x ones. A plain synchronous read of sysfs and the port folder.
void ScanUsbPorts(const ComRoots& roots, PortList& list);

// The entry a recognised friendly name gives (Number and Name as the USB list holds them).
PortListEntry UsbListEntry(std::string_view friendlyName);

}  // namespace brandwick

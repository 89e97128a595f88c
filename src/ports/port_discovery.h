#pragma once
// The two scans behind the port lists.
#include <functional>

#include "ports/port_list.h"
#include "serial/com_device_map.h"

namespace brandwick {

// Rebuilds `list` with every COM port present ("COM<n>", number n), in number order.
void ScanComPorts(const ComRoots& roots, PortList& list);

// Rebuilds `list` with the ports whose friendly name "<description> (COM<n>)" names a recognised
// bridge; Number comes from every digit of the friendly name, so the maker's bridges sort before
// CP210x ones. `processMessages` runs once after each device, recognised or not.
// The new list is published when the scan ends, so handlers run by processMessages still see the
// previous one. A scan asked for while one runs is refused (returns false, list untouched).
bool ScanUsbPorts(const ComRoots& roots, const std::function<void()>& processMessages,
                  PortList& list);

// Whether a USB scan is processing messages right now.
bool UsbScanRunning();

// The entry a recognised friendly name gives (Number and Name as the USB list holds them).
PortListEntry UsbListEntry(std::string_view friendlyName);

}  // namespace brandwick

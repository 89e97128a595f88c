#pragma once
// What the operating system tells about serial ports: which COM numbers are present and each
// port's description. The rest of the discovery (matching, naming, numbering, order) is the same
// on every system.
#include <cstdint>
#include <string>
#include <vector>

#include "ports/com_device_map.h"

namespace brandwick {

struct PresentPort {
    int32_t comNumber = 0;
    std::string node;             // the port-folder link or URL, or the fixed range's device node
    bool fromPortFolder = false;  // listed through the port folder
};

// The ports present, in scan order: first the port folder's COM<n> links (n 1..255, directory
// order) whose target exists and its COM<n>.url files with a well-formed URL (a live link wins),
// then the fixed ranges' nodes that exist, skipping numbers the port folder already gave. A ttyS
// node counts only when the serial core's port type, <SysClassTty>/ttyS<k>/type, is not 0 (0: a
// placeholder without a UART).
std::vector<PresentPort> PresentComPorts(const ComRoots& roots);

// The port's description for its friendly name, "" when it has none: the port folder's
// COM<n>.description line, else for a network port "сетевой порт HOST:PORT", else the USB
// product of the device (with the CP210x rule).
std::string PortDescription(const PresentPort& port, const ComRoots& roots);

// Description from sysfs for tty device `ttyName` ("ttyUSB0"): the product string of the USB
// device above it; for a device bound to the cp210x driver whose product does not name the
// maker's bridge, the CP210x bridge description. "" when neither applies.
std::string SysfsTtyDescription(const std::string& ttyName, const ComRoots& roots);

}  // namespace brandwick

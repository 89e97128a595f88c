#pragma once
// The values of the settings file that the port code reads and changes; the application copies
// them from the settings and back.
#include <cstdint>

namespace brandwick {

struct PortSettings {
    int32_t comPortNumber = 1;
    int32_t comPortBaudRate = 9600;
    int32_t usbPortsOnly = 1;
    int32_t usbPortAutoDetection = 1;
    int32_t changed = 0;  // set when the operator changed one of them
};

}  // namespace brandwick

#pragma once
// The values of the settings file that the port code reads and changes; the application copies
// them from the settings and back (the file keeps its 32-bit fields for the two ticks).
#include <cstdint>

namespace brandwick {

struct PortSettings {
    int32_t comPortNumber = 1;
    int32_t comPortBaudRate = 9600;
    bool usbPortsOnly = true;
    bool usbPortAutoDetection = true;
    int32_t changed = 0;  // set when the operator changed one of them
};

}  // namespace brandwick

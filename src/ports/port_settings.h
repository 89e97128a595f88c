#pragma once
// The values of the settings file that the port code reads and changes; the application copies
// them from the settings and back.
#include <cstdint>

namespace brandwick {

struct PortSettings {
    int32_t ComPortNumber = 1;
    int32_t ComPortBaudRate = 9600;
    int32_t UsbPortsOnly = 1;
    int32_t UsbPortAutoDetection = 1;
    int32_t Changed = 0;  // set when the operator changed one of them
};

}  // namespace brandwick

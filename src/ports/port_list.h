#pragma once
// The two port lists: every COM port present, and the ports of the recognised USB bridges.
// Each scan rebuilds its list in full; both stay in ascending order of Number.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/texts.h"

namespace brandwick {

inline constexpr int MaxListedPorts = 100;

inline constexpr std::string_view MakerBridgeDescription = "VELTRIX USB to UART Bridge Controller";
inline constexpr std::string_view Cp210xBridgeDescription =
    "Silicon Labs CP210x USB to UART Bridge";
inline constexpr std::string_view NoPortsText = texts::kNoPorts;

struct PortListEntry {
    int32_t number = 0;
    std::string name;
};

struct PortList {
    int32_t count = 0;
    // entries[0 .. count-1] are in use; the rest hold 0 and "".
    std::array<PortListEntry, MaxListedPorts> entries{};

    void Clear();
    // Appends while there is room; false when the list is full (the entry is left out).
    bool Add(int32_t number, std::string name);
};

// The two lists the port control rebuilds with ScanComPorts and ScanUsbPorts; their owner keeps
// them for the run.
struct PortLists {
    PortList com;  // every COM port present
    PortList usb;  // the ports of the recognised USB bridges
};

// Ascending Number by passes of neighbour swaps; equal numbers keep their order.
void SortPortList(PortList& list);

// The port name in a friendly name: capitals; everything from the last ")" cut; then the text
// after the last "(" if there is one, else the whole capitalised name uncut.
// "Silicon Labs CP210x USB to UART Bridge (com5)" -> "COM5".
std::string PortNameFromFriendlyName(std::string_view friendlyName);

// Whether a friendly name names a recognised bridge (either description, any letter case).
bool IsRecognisedBridge(std::string_view friendlyName);

// The description of a USB serial device from its product string (nullopt: none): the product,
// but for a device driven by the CP210x driver whose product does not name the maker's bridge,
// the CP210x bridge description.
std::string UsbProductDescription(const std::optional<std::string>& product, bool cp210xDriver);

}  // namespace brandwick

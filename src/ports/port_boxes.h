#pragma once
// Filling the port and speed boxes of the settings page and selecting the configured values.
#include <array>
#include <cstdint>

#include "ports/port_list.h"
#include "ports/port_settings.h"
#include "ports/window_view.h"

namespace brandwick {

inline constexpr std::array<int32_t, 7> SpeedTable = {2400,  4800,  9600,  19200,
                                                      38400, 57600, 115200};

// The list the port box shows: the USB list when automatic detection or USB-only is on.
const PortList& PortBoxSource(const PortLists& lists, const PortSettings& config);

// Port box := the source list's names on white, or the single item "НЕТ ПОРТОВ" on red.
void FillPortBox(WindowView& view, const PortLists& lists, const PortSettings& config);

// Selects item 0, then (without automatic detection) the item whose number is ComPortNumber.
void SelectConfiguredPort(WindowView& view, const PortLists& lists, const PortSettings& config);

// Speed box := the speed table, item 0 selected.
void FillSpeedBox(WindowView& view);

// Selects the item that reads exactly ComPortBaudRate, else item 0.
void SelectConfiguredSpeed(WindowView& view, const PortSettings& config);

}  // namespace brandwick

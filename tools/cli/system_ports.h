#pragma once
// What port_choice.cpp leaves to each system: whether a device path names a port, what a port's
// device is really called, why a listed port cannot be opened, and who holds a busy one.
// system_ports_posix.cpp and system_ports_win32.cpp.
#include <cstdint>
#include <string>

#include "text/port_open_error.h"

namespace brandwick::cli {

// Whether the text is a device path this system's ports can be named by (POSIX: absolute).
bool IsDevicePathForm(const std::string& text);

// Why the text names no port, in this system's terms: `comForm` when it began as a COM name.
std::string BadPortName(const std::string& text, bool comForm);

// The device a port's node leads to (links resolved); the node itself where nothing resolves.
std::string RealPath(const std::string& path);

// Why a listed port cannot be opened, where it can be told without opening it; "" otherwise.
std::string ProblemOf(const std::string& device, int32_t comNumber);

// Why the device may not be opened, with what would help: joining the group that has the right
// to it, or (a port only its owner may use) who owns it and its mode, since no group helps.
std::string NoPermissionText(const std::string& device);

// port_choice.cpp: a busy port's text, naming its holder when known (by COM n above 0, else by
// its device).
std::string BusyText(const PortOpenFailure& failure, const std::string& node, int32_t comNumber);

}  // namespace brandwick::cli

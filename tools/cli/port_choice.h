#pragma once
// What brandwick-cli needs to know about the ports: the list as the window's settings page sees
// it, the port automatic detection would choose, a port named on the command line, the line
// speeds, and why a port cannot be opened. The only file of the command line that reaches into
// the port discovery.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/port_open_error.h"

namespace brandwick::cli {

struct PortFacts {
    int32_t comNumber = 0;
    std::string device;       // the device node (a port-folder link resolved)
    std::string description;  // "" when the port has none
    bool recognisedBridge = false;
    bool autoChoice = false;  // the port automatic detection picks
    std::string problem;      // why it cannot be opened, where known; "" otherwise
};

// Every port found, in COM number order.
std::vector<PortFacts> ListPorts();

// The port automatic detection would choose (the first recognised bridge), 0 when none.
int32_t AutoDetectedPort();

// Why the text names no port, for the usage message; "" when it has one of the accepted forms:
// COM1..COM255 (also in small letters), an absolute device path, or a network port's URL.
std::string PortNameProblem(const std::string& text);

// A port as the operator named it. A device path or a URL keeps its own name everywhere; a COM
// number is looked up in the port discovery's map (where COM<n>.url makes it a network port).
struct NamedPort {
    std::string name;       // shown and recorded: "COM3", or the device path as given
    std::string device;     // what the serial port opens ("" when COM n names no device)
    std::string shown;      // the device as the operator is told it: links resolved, a URL as is
    int32_t comNumber = 0;  // 0 for a device path
};

// "COM<n>", a device path or a URL; nullopt with `error` set when the text names no port.
std::optional<NamedPort> PortFromArgument(const std::string& text, std::string& error);

// COM n, as automatic detection chose it.
NamedPort ComPort(int32_t comNumber);

// Whether the window's speed list holds this speed; the speed list as text for messages.
bool IsListedSpeed(int64_t bitsPerSecond);
std::string ListedSpeedsText();

// Why the port could not be opened, in the window's words, with what to do where there is
// something to do; a busy port names its holder by name and PID where the process can still
// be seen.
std::string PortOpenFailureReason(const PortOpenFailure& failure, const NamedPort& port);

}  // namespace brandwick::cli

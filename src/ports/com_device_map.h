#pragma once
// COM numbers: on Windows the system's own (com_device_map_win32.cpp). On Linux, fixed ranges of
// device nodes, and the port folder that takes precedence.
//   COM1..32  -> /dev/ttyS0..31     (listed only when a real UART is there)
//   COM33..64 -> /dev/ttyUSB0..31
//   COM65..96 -> /dev/ttyACM0..31
//   port folder: symlink COM<n> (n = 1..255) -> any serial device, optional COM<n>.description;
//   a link whose target is gone does not count. A one-line file COM<n>.url (rfc2217://HOST:PORT
//   or tcp://HOST:PORT) makes port n a network port; a live link COM<n> wins over it.
#include <optional>
#include <string>

namespace brandwick {

struct ComRoots {
    std::string devDir = "/dev";
    std::string sysClassTty = "/sys/class/tty";
    std::string portFolder;  // ${XDG_CONFIG_HOME:-$HOME/.config}/brandwick/ports

    // Reads XDG_CONFIG_HOME / HOME at the time of the call.
    static ComRoots Default();
};

// The port folder's link COM<n> when it is a link whose target exists, else empty. A dangling
// link is no port: neither listed nor opened.
std::string PortFolderLink(int n, const ComRoots& roots);

// The URL of the port folder's COM<n>.url when it holds a well-formed one, else empty. Only a
// regular file is read; its text is a URL or nothing, never a path.
std::string PortFolderUrl(int n, const ComRoots& roots);

// What COM n opens: the port-folder link when there is a live one, else its URL, else the fixed
// range's node. Empty when n maps to nothing.
std::string ComDevicePath(int n, const ComRoots& roots = ComRoots::Default());

// Fixed-range device name for n ("ttyUSB3"), or empty.
std::string FixedRangeDeviceName(int n);

// COM number of a fixed-range device name ("ttyACM2" -> 67), or nullopt.
std::optional<int> FixedRangeComNumber(const std::string& deviceName);

}  // namespace brandwick

#include "system_ports.h"
#include "text/texts.h"

namespace brandwick::cli {

// Windows ports are named by their COM number only: the system's own numbers, no device paths,
// no lock files.

bool IsDevicePathForm(const std::string&) {
    return false;
}

std::string BadPortName(const std::string& text, bool) {
    return texts::BadComPortNameText(text);
}

std::string RealPath(const std::string& path) {
    return path;
}

// Whether a port is held shows only when it is opened: listing does not try.
std::string ProblemOf(const std::string&, int32_t) {
    return "";
}

std::string NoPermissionText(const std::string& device) {
    return texts::PortNoPermissionText(device);
}

}  // namespace brandwick::cli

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

int32_t PortOfDevicePath(const std::string& text, const std::string&, std::string& error) {
    error = texts::BadComPortNameText(text);
    return 0;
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

int32_t ShownComNumber(int32_t comNumber) {
    return comNumber;
}

}  // namespace brandwick::cli

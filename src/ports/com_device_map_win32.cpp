#include "ports/com_device_map.h"

namespace brandwick {

// COM numbers on Windows are the system's own: the device of COM<n> is named "COM<n>" (opened as
// \\.\COM<n>, which also reaches COM10 and above). There is no port folder and there are no
// fixed ranges.
namespace {
constexpr int kMaxCom = 255;
}

ComRoots ComRoots::Default() {
    return ComRoots{"", "", ""};
}

std::string PortFolderLink(int, const ComRoots&) {
    return {};
}

std::string PortFolderUrl(int, const ComRoots&) {
    return {};
}

std::string ComDevicePath(int n, const ComRoots&) {
    if (n < 1 || n > kMaxCom) {
        return {};
    }
    return "COM" + std::to_string(n);
}

std::string FixedRangeDeviceName(int) {
    return {};
}

std::optional<int> FixedRangeComNumber(const std::string&) {
    return std::nullopt;
}

}  // namespace brandwick

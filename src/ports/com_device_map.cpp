/*
 * Turns a COM number into the path or URL to open, and a fixed-range device name back into its
 * number. ComDevicePath tries the port folder's link, then its URL file, then the fixed ranges,
 * and takes the first answer that is not empty. The folder is looked at afresh on each call and
 * nothing is cached, so links may come and go between calls.
 */
#include "ports/com_device_map.h"

#include <sys/stat.h>

#include <cstdlib>

#include "ports/first_line.h"
#include "serial/port_url.h"

namespace brandwick {

namespace {

struct FixedRange {
    const char* prefix;
    int firstCom;
};
// Each range holds 32 device nodes, numbered from 0.
constexpr FixedRange kRanges[] = {{"ttyS", 1}, {"ttyUSB", 33}, {"ttyACM", 65}};
// The ranges meet end to end (1 + 32 = 33, 33 + 32 = 65), so a larger size would make them overlap
// unless each firstCom moves too.
constexpr int kRangeSize = 32;
constexpr int kMaxLinkedCom = 255;

}  // namespace

ComRoots ComRoots::Default() {
    ComRoots roots;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string config;
    // A variable set to nothing counts as unset. With neither usable, portFolder stays empty,
    // which turns both folder lookups off.
    if (xdg != nullptr && *xdg != '\0') {
        config = xdg;
    } else if (home != nullptr && *home != '\0') {
        config = std::string(home) + "/.config";
    }
    if (!config.empty()) {
        roots.portFolder = config + "/brandwick/ports";
    }
    return roots;
}

std::string FixedRangeDeviceName(int n) {
    for (const auto& range : kRanges) {
        if (n >= range.firstCom && n < range.firstCom + kRangeSize) {
            // COM36 lies in the range from 33, so it gives 36 - 33 = 3, "ttyUSB3".
            return range.prefix + std::to_string(n - range.firstCom);
        }
    }
    return {};
}

std::optional<int> FixedRangeComNumber(const std::string& deviceName) {
    for (const auto& range : kRanges) {
        const std::string prefix = range.prefix;
        // compare is non-zero on a mismatch; the size test also refuses a bare prefix with no
        // number.
        if (deviceName.size() <= prefix.size() || deviceName.compare(0, prefix.size(), prefix)) {
            continue;
        }
        const std::string digits = deviceName.substr(prefix.size());
        // Device nodes are numbered without leading zeros: "ttyS01" is no device.
        if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) {
            return std::nullopt;
        }
        int index = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            index = index * 10 + (c - '0');
        }
        // Two digits can still pass the range: "ttyUSB31" is COM64, while "ttyUSB32" would run
        // into the next range.
        if (index >= kRangeSize) {
            return std::nullopt;
        }
        return range.firstCom + index;
    }
    return std::nullopt;
}

std::string PortFolderLink(int n, const ComRoots& roots) {
    if (n < 1 || n > kMaxLinkedCom || roots.portFolder.empty()) {
        return {};
    }
    const std::string link = roots.portFolder + "/COM" + std::to_string(n);
    struct stat st {};
    // lstat looks at the entry itself, so a plain file named COM5 is refused; the stat below
    // follows the link to its target.
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return {};
    }
    // A link whose device is gone (unplugged, or a simulator killed without tidying up) is no port.
    if (::stat(link.c_str(), &st) != 0) {
        return {};
    }
    return link;
}

std::string PortFolderUrl(int n, const ComRoots& roots) {
    if (n < 1 || n > kMaxLinkedCom || roots.portFolder.empty()) {
        return {};
    }
    const auto line = ReadFirstLine(roots.portFolder + "/COM" + std::to_string(n) + ".url");
    if (!line || !LooksLikeUrl(*line) || !ParsePortUrl(*line)) {
        return {};
    }
    return *line;
}

std::string ComDevicePath(int n, const ComRoots& roots) {
    std::string link = PortFolderLink(n, roots);
    if (!link.empty()) {
        return link;
    }
    std::string url = PortFolderUrl(n, roots);
    if (!url.empty()) {
        return url;
    }
    const std::string name = FixedRangeDeviceName(n);
    return name.empty() ? std::string() : roots.devDir + "/" + name;
}

}  // namespace brandwick

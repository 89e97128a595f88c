// Linux: the port folder, the fixed device ranges under /dev, and sysfs for UART types, USB
// product strings and bound drivers. Every root comes from ComRoots, so tests use a fake tree.
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "ports/port_text.h"

namespace brandwick {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxFolderPort = 255;
constexpr int kMaxFixedPort = 96;
// Levels walked up from a tty's device towards its USB device; real trees need two or three.
constexpr int kMaxSysfsLevels = 12;

// First line of a small text file without its line end and trailing blanks; nullopt when the
// file cannot be read.
std::optional<std::string> ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (in.bad())
        return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// COM number of a port-folder entry name: exactly "COM<n>", n 1..255 without leading zeros.
std::optional<int32_t> FolderEntryNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return std::nullopt;
    const auto n = TryStrToInt(std::string_view(name).substr(3));
    if (!n || name[3] == '+' || name[3] == '-' || *n < 1 || *n > kMaxFolderPort)
        return std::nullopt;
    return n;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A ttyS node is a real UART when its sysfs `type` (the serial core's port type) is not 0.
bool UartPresent(const std::string& ttyName, const ComRoots& roots) {
    const auto type = ReadFirstLine(fs::path(roots.SysClassTty) / ttyName / "type");
    if (!type)
        return false;
    const auto value = TryStrToInt(*type);
    return value && *value != 0;
}

}  // namespace

std::vector<PresentPort> PresentComPorts(const ComRoots& roots) {
    std::vector<PresentPort> ports;
    std::set<int32_t> claimed;

    if (!roots.PortFolder.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(roots.PortFolder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const auto n = FolderEntryNumber(it->path().filename().string());
            if (!n)
                continue;
            // The same test as the open's, so that a link left behind by a device that is gone
            // is no port for either.
            std::string link = PortFolderLink(*n, roots);
            if (link.empty())
                continue;
            if (claimed.insert(*n).second)
                ports.push_back({*n, std::move(link), true});
        }
    }

    for (int32_t n = 1; n <= kMaxFixedPort; ++n) {
        if (claimed.count(n) != 0)
            continue;
        const std::string name = FixedRangeDeviceName(n);
        if (name.empty())
            continue;
        const fs::path node = fs::path(roots.DevDir) / name;
        if (!Exists(node))
            continue;
        if (name.rfind("ttyS", 0) == 0 && !UartPresent(name, roots))
            continue;
        ports.push_back({n, node.string(), false});
    }
    return ports;
}

std::string SysfsTtyDescription(const std::string& ttyName, const ComRoots& roots) {
    if (ttyName.empty() || ttyName == "." || ttyName == "..")
        return "";
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(roots.SysClassTty) / ttyName / "device", ec);
    if (ec)
        return "";
    bool boundToCp210x = false;
    std::optional<std::string> product;
    for (int level = 0; level < kMaxSysfsLevels; ++level) {
        std::error_code linkEc;
        const fs::path driver = fs::read_symlink(dir / "driver", linkEc);
        if (!linkEc && driver.filename() == "cp210x")
            boundToCp210x = true;
        product = ReadFirstLine(dir / "product");
        if (product || dir == dir.root_path() || dir.filename() == "devices")
            break;
        dir = dir.parent_path();
    }
    if (boundToCp210x) {
        const bool namesMakerBridge =
            product && LowerCaseAscii(*product).find(LowerCaseAscii(MakerBridgeDescription)) !=
                           std::string::npos;
        return namesMakerBridge ? *product : std::string(Cp210xBridgeDescription);
    }
    return product.value_or("");
}

std::string PortDescription(const PresentPort& port, const ComRoots& roots) {
    if (port.FromPortFolder) {
        const fs::path text =
            fs::path(roots.PortFolder) / ("COM" + std::to_string(port.ComNumber) + ".description");
        if (auto line = ReadFirstLine(text); line && !line->empty())
            return *line;
        std::error_code ec;
        const fs::path target = fs::canonical(port.Node, ec);
        if (ec)
            return "";
        return SysfsTtyDescription(target.filename().string(), roots);
    }
    return SysfsTtyDescription(fs::path(port.Node).filename().string(), roots);
}

}  // namespace brandwick

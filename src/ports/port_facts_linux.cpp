// Linux: the port folder, the fixed device ranges under /dev, and sysfs for UART types, USB
// product strings and bound drivers. Every root comes from ComRoots, so tests use a fake tree.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "ports/first_line.h"
#include "ports/port_facts.h"
#include "ports/port_list.h"
#include "ports/port_text.h"
#include "serial/port_url.h"
#include "serial/unique_fd.h"
#include "text/texts.h"

namespace brandwick {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxFixedPort = 96;
// Levels walked up from a tty's device towards its USB device; real trees need two or three.
constexpr int kMaxSysfsLevels = 12;

// Descriptions and sysfs values are short; a longer line is cut here.
constexpr size_t kMaxLineBytes = 256;

bool IsRegularFile(const struct stat& st) {
    return S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> ReadFirstLine(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !IsRegularFile(st))
        return std::nullopt;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Checked again on what was opened: the name may have changed in between.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !IsRegularFile(st))
        return std::nullopt;
    char buffer[kMaxLineBytes];
    size_t size = 0;
    while (size < sizeof buffer && std::memchr(buffer, '\n', size) == nullptr) {
        const ssize_t n = ::read(fd.Get(), buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        size += static_cast<size_t>(n);
    }
    std::string line(buffer, size);
    if (const size_t end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
    } else if (size == sizeof buffer) {
        // Cut inside a line: a UTF-8 character cut in two is dropped whole.
        size_t start = line.size();
        while (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0 && (static_cast<unsigned char>(line[start - 1]) & 0x80) != 0) {
            const auto lead = static_cast<unsigned char>(line[start - 1]);
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (line.size() - (start - 1) < length)
                line.resize(start - 1);
        }
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

namespace {

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A ttyS node is a real UART when its sysfs `type` (the serial core's port type) is not 0.
bool UartPresent(const std::string& ttyName, const ComRoots& roots) {
    const auto type = ReadFirstLine((fs::path(roots.sysClassTty) / ttyName / "type").string());
    if (!type)
        return false;
    const auto value = ParseWholeNumber(*type);
    return value && *value != 0;
}

}  // namespace

std::vector<PresentPort> PresentComPorts(const ComRoots& roots) {
    std::vector<PresentPort> ports;
    std::set<int32_t> claimed;

    if (!roots.portFolder.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(roots.portFolder, ec), end; !ec && it != end;
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            // COM<n>.url names the same port as a link COM<n> would.
            constexpr std::string_view kUrl = ".url";
            if (name.size() > kUrl.size() &&
                name.compare(name.size() - kUrl.size(), kUrl.size(), kUrl) == 0)
                name.resize(name.size() - kUrl.size());
            const auto n = ComNameNumber(name);
            if (!n || claimed.count(*n) != 0)
                continue;
            // The same tests as the open's, so that a link left behind by a device that is gone,
            // or a malformed URL, is no port for either.
            std::string node = PortFolderLink(*n, roots);
            if (node.empty())
                node = PortFolderUrl(*n, roots);
            if (node.empty())
                continue;
            claimed.insert(*n);
            ports.push_back({*n, std::move(node), true});
        }
    }

    for (int32_t n = 1; n <= kMaxFixedPort; ++n) {
        if (claimed.count(n) != 0)
            continue;
        const std::string name = FixedRangeDeviceName(n);
        if (name.empty())
            continue;
        const fs::path node = fs::path(roots.devDir) / name;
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
    fs::path dir = fs::canonical(fs::path(roots.sysClassTty) / ttyName / "device", ec);
    if (ec)
        return "";
    bool boundToCp210x = false;
    std::optional<std::string> product;
    for (int level = 0; level < kMaxSysfsLevels; ++level) {
        std::error_code linkEc;
        const fs::path driver = fs::read_symlink(dir / "driver", linkEc);
        if (!linkEc && driver.filename() == "cp210x")
            boundToCp210x = true;
        product = ReadFirstLine((dir / "product").string());
        if (product || dir == dir.root_path() || dir.filename() == "devices")
            break;
        dir = dir.parent_path();
    }
    return UsbProductDescription(product, boundToCp210x);
}

std::string PortDescription(const PresentPort& port, const ComRoots& roots) {
    if (port.fromPortFolder) {
        const fs::path text =
            fs::path(roots.portFolder) / ("COM" + std::to_string(port.comNumber) + ".description");
        if (auto line = ReadFirstLine(text.string()); line && !line->empty())
            return *line;
        if (const auto url = ParsePortUrl(port.node))
            return texts::NetworkPortDescription(HostPortText(*url));
        std::error_code ec;
        const fs::path target = fs::canonical(port.node, ec);
        if (ec)
            return "";
        return SysfsTtyDescription(target.filename().string(), roots);
    }
    return SysfsTtyDescription(fs::path(port.node).filename().string(), roots);
}

}  // namespace brandwick

// libs: brandwick_settings
// The settings file loaded from arbitrary contents (up to 2048 bytes) on the real file system,
// as the program loads it. Checks: the four values in their kinds (port not negative, an
// accepted speed, flags 0 or 1) and equal to a plain strtoll reading of the ten bytes after each
// label; the file after the load and after the save at exit byte for byte as the repair rules
// make it; a reload of the saved file gives the same four values and writes nothing. A second
// run over the same contents changes the values as the window does and checks the saved file
// and its reload.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/settings_file.h"

namespace {

using namespace brandwick;

constexpr size_t kMaxInput = 2048;
constexpr size_t kFileSize = 1024;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The file's texts in code page 1251, spelt byte by byte so that the check does not share the
// loader's conversion.
const std::string kHeader =
    "\xD4\xE0\xE9\xEB \xEA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xE8 "
    "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB \"Brandwick_1_4\".\r\n"
    "!!!\xCD\xC5 \xC8\xC7\xCC\xC5\xCD\xDF\xD2\xDC \xC2\xD0\xD3\xD7\xCD\xD3\xDE!!!\r\n";

struct Field {
    size_t offset;
    std::string label;
};
const Field kFields[4] = {
    {100, "\r\n\r\n\r\n\xCD\xEE\xEC\xE5\xF0 COM \xEF\xEE\xF0\xF2\xE0: "},
    {200, "\r\n\r\n\xD1\xEA\xEE\xF0\xEE\xF1\xF2\xFC COM \xEF\xEE\xF0\xF2\xE0: "},
    {300, "\r\n\r\n\xD2\xEE\xEB\xFC\xEA\xEE USB-\xEF\xEE\xF0\xF2\xFB: "},
    {400,
     "\r\n\r\n\xC0\xE2\xF2\xEE\xEE\xEF\xF0\xE5\xE4\xE5\xEB\xE5\xED\xE8\xE5 USB-"
     "\xEF\xEE\xF0\xF2\xE0: "},
};

constexpr int32_t kSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

struct Values {
    int32_t port = 1, speed = 9600, usbOnly = 1, autoDetect = 1;
    bool operator==(const Values&) const = default;
};

Values ValuesOf(const SettingsFile& s) {
    return {s.comPortNumber, s.comPortBaudRate, s.usbPortsOnly, s.usbPortAutoDetection};
}

bool Accepted(int32_t speed) {
    for (int32_t s : kSpeeds)
        if (s == speed)
            return true;
    return false;
}

// Writes text at offset, growing the bytes with zeros as a write past a file's end does.
void Overlay(std::string& bytes, size_t offset, const std::string& text) {
    if (bytes.size() < offset + text.size())
        bytes.resize(offset + text.size(), '\0');
    bytes.replace(offset, text.size(), text);
}

void OverlayValues(std::string& bytes, const Values& v) {
    const int32_t values[4] = {v.port, v.speed, v.usbOnly, v.autoDetect};
    for (int i = 0; i < 4; ++i) {
        Overlay(bytes, kFields[i].offset, kFields[i].label);
        Overlay(bytes, kFields[i].offset + kFields[i].label.size(),
                std::to_string(values[i]) + std::string(10, ' '));
    }
}

bool Matches(const std::string& bytes, size_t offset, const std::string& text) {
    return bytes.size() >= offset + text.size() && bytes.compare(offset, text.size(), text) == 0;
}

// The number in the (at most) ten bytes at offset, read by the C library and held to 32 bits.
int32_t NumberAt(const std::string& bytes, size_t offset) {
    char text[11] = {};
    if (offset < bytes.size())
        std::memcpy(text, bytes.data() + offset, std::min<size_t>(10, bytes.size() - offset));
    const long long n = std::strtoll(text, nullptr, 10);
    return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

// What loading makes of contents: the values, whether a rewrite is due, and the file after it.
struct Model {
    Values values;
    bool rewrite = false;
    std::string file;
};

Model Load(const std::string& contents) {
    Model m;
    m.file = contents;
    if (!Matches(contents, 0, kHeader)) {
        Overlay(m.file, 0, kHeader);
        OverlayValues(m.file, m.values);
        return m;
    }
    for (const Field& f : kFields)
        if (!Matches(contents, f.offset, f.label)) {
            m.rewrite = true;
            return m;
        }
    const int32_t port = NumberAt(contents, kFields[0].offset + kFields[0].label.size());
    const int32_t speed = NumberAt(contents, kFields[1].offset + kFields[1].label.size());
    m.values.port = port < 0 ? -port : port;
    m.values.speed = Accepted(speed) ? speed : 9600;
    m.rewrite = !Accepted(speed);
    m.values.usbOnly = NumberAt(contents, kFields[2].offset + kFields[2].label.size()) != 0;
    m.values.autoDetect = NumberAt(contents, kFields[3].offset + kFields[3].label.size()) != 0;
    return m;
}

// The whole rewrite at exit: 1024 spaces, the header and the values; bytes past 1024 stay.
std::string Rewritten(std::string file, const Values& v) {
    Overlay(file, 0, std::string(kFileSize, ' '));
    Overlay(file, 0, kHeader);
    OverlayValues(file, v);
    return file;
}

struct Folder {
    std::string dir, exePath, configPath;
    Folder() {
        // Every run is a handful of file writes: in memory (tmpfs) it runs ten times as many.
        const char* tmp = std::getenv("TMPDIR");
        struct stat shm;
        const std::string base = tmp && *tmp ? tmp
                                 : ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)
                                     ? "/dev/shm"
                                     : "/tmp";
        std::string pattern = base + "/fuzz-settings-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
        dir = pattern;
        exePath = dir + "/brandwick";
        configPath = dir + "/Brandwick_1_4.cfg";
    }
    ~Folder() {
        ::unlink(configPath.c_str());
        ::rmdir(dir.c_str());
    }
};

Folder& TheFolder() {
    static Folder folder;
    return folder;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Check(static_cast<bool>(out));
}

void CheckKinds(const SettingsFile& s) {
    Check(s.comPortNumber >= 0);
    Check(Accepted(s.comPortBaudRate));
    Check(s.usbPortsOnly == 0 || s.usbPortsOnly == 1);
    Check(s.usbPortAutoDetection == 0 || s.usbPortAutoDetection == 1);
}

// A saved file loads again to the same values, sound, and the reload writes nothing.
void CheckReload(const Folder& folder, const Values& expected) {
    const std::string saved = ReadFile(folder.configPath);
    {
        SettingsFile again(folder.exePath, folder.dir);
        Check(again.fileUsable == 1 && again.needsRewrite == 0);
        Check(ValuesOf(again) == expected);
    }
    Check(ReadFile(folder.configPath) == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folder& folder = TheFolder();
    const std::string contents(reinterpret_cast<const char*>(data), std::min(size, kMaxInput));
    const Model model = Load(contents);

    // As it stands: a run that changes nothing.
    WriteFile(folder.configPath, contents);
    Values loaded;
    {
        SettingsFile settings(folder.exePath, folder.dir);
        CheckKinds(settings);
        Check(settings.fileUsable == 1);
        Check(settings.needsRewrite == (model.rewrite ? 1 : 0));
        loaded = ValuesOf(settings);
        Check(loaded == model.values);
        Check(ReadFile(folder.configPath) == model.file);
    }
    const std::string afterExit = ReadFile(folder.configPath);
    if (model.rewrite) {
        Check(afterExit.size() == std::max(kFileSize, contents.size()));
        Check(afterExit == Rewritten(model.file, loaded));
    } else {
        Check(afterExit == model.file);
    }
    CheckReload(folder, loaded);

    // Changed through the window: other values, taken from the contents' last bytes, and a
    // different port in use at exit.
    const size_t n = contents.size();
    const uint8_t a = n ? contents[n - 1] : 0, b = n > 1 ? contents[n - 2] : 0;
    Values chosen{static_cast<int32_t>(a) * 100003 + b, kSpeeds[a % 8], b & 1, (b >> 1) & 1};
    const int32_t inUse = b;
    WriteFile(folder.configPath, contents);
    {
        SettingsFile settings(folder.exePath, folder.dir);
        settings.comPortNumber = chosen.port;
        settings.comPortBaudRate = chosen.speed;
        settings.usbPortsOnly = chosen.usbOnly;
        settings.usbPortAutoDetection = chosen.autoDetect;
        settings.changed = 1;
        settings.SetPortInUse(inUse);
    }
    const std::string afterChange = ReadFile(folder.configPath);
    if (model.rewrite) {
        chosen.port = inUse;
        Check(afterChange == Rewritten(model.file, chosen));
    } else {
        std::string inPlace = model.file;
        OverlayValues(inPlace, chosen);
        Check(afterChange == inPlace);
    }
    CheckReload(folder, chosen);
    return 0;
}

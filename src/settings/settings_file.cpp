#include "settings/settings_file.h"

#include <climits>
#include <utility>

#include "files/file_read.h"
#include "settings/settings_system.h"
#include "text/cp1251.h"

namespace brandwick {
namespace {

constexpr const char* kConfigName = "Brandwick_1_4.cfg";
constexpr long kFileSize = 1024;
constexpr size_t kValueBytes = 10;  // a value is read back from this many bytes
const std::string kValuePadding(10, ' ');

// The file's texts, in code page 1251.
const std::string& Header() {
    static const std::string text = Utf8ToCp1251(
        "Файл конфигурации программы \"Brandwick_1_4\".\r\n!!!НЕ ИЗМЕНЯТЬ ВРУЧНУЮ!!!\r\n");
    return text;
}

struct Field {
    long offset;
    std::string label;
};

enum FieldIndex { PortField, SpeedField, UsbOnlyField, AutoDetectField, FieldCount };

const Field& FieldAt(int index) {
    static const Field fields[FieldCount] = {
        {100, Utf8ToCp1251("\r\n\r\n\r\nНомер COM порта: ")},
        {200, Utf8ToCp1251("\r\n\r\nСкорость COM порта: ")},
        {300, Utf8ToCp1251("\r\n\r\nТолько USB-порты: ")},
        {400, Utf8ToCp1251("\r\n\r\nАвтоопределение USB-порта: ")},
    };
    return fields[index];
}

constexpr int32_t kAcceptedSpeeds[] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

// Leading white space, an optional sign, then digits up to the first other character; no
// digits give 0. A number beyond 32 bits saturates, as the C library's conversion does.
int32_t DecimalPrefix(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

void CloseFile(int& fd) {
    if (fd >= 0)
        settings_system::Close(fd);
    fd = -1;
}

// The user's settings folder, created with its missing parents; a folder that cannot be made
// leaves the file's open to fail, which means defaults and nothing saved.
std::string MadeUserSettingsFolder() {
    const std::string path = UserSettingsFolder();
    for (size_t slash = path.find_first_of(settings_system::kPathSeparators, 1);
         slash != std::string::npos;
         slash = path.find_first_of(settings_system::kPathSeparators, slash + 1)) {
        settings_system::MakeFolder(path.substr(0, slash));
    }
    if (!path.empty())
        settings_system::MakeFolder(path);
    return path;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of(settings_system::kPathSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

SettingsFile::SettingsFile()
    : SettingsFile(settings_system::ExecutablePath(), MadeUserSettingsFolder()) {}

SettingsFile::SettingsFile(std::string programPath)
    : SettingsFile(programPath, FolderOf(programPath)) {}

SettingsFile::SettingsFile(std::string programPath, const std::string& settingsFolder)
    : exePath(std::move(programPath)), exeDirectory(FolderOf(exePath)) {
    // Without a folder to keep the file in: defaults only.
    if (settingsFolder.empty())
        return;
    configPath = settingsFolder + settings_system::kPathSeparators[0] + kConfigName;
    Load();
}

SettingsFile::~SettingsFile() {
    Save();
}

void SettingsFile::Load() {
    configFile_ = settings_system::OpenExisting(configPath);
    if (configFile_ < 0) {
        fileUsable = CreateNewFile() ? 1 : 0;
        if (fileUsable)
            WriteValues();
    } else {
        fileUsable = 1;
        if (TextMatchesAt(configFile_, Header(), 0)) {
            ReadValues();
        } else if (WriteTextAt(configFile_, Header(), 0)) {
            // The rest of the file is not blanked: stray bytes elsewhere stay.
            fileUsable = 1;
            WriteValues();
        } else {
            fileUsable = 0;
        }
    }
    CloseFile(configFile_);
}

int SettingsFile::CreateNewFile() {
    fileUsable = 0;
    CloseFile(configFile_);
    // Only a new file: whatever stands at the name (a file refused above, a dangling link) is
    // neither truncated nor followed to create the link's target.
    int fd = settings_system::CreateNew(configPath);
    if (fd < 0)
        return 0;
    if (!WriteTextAt(fd, std::string(kFileSize, ' '), 0) || !WriteTextAt(fd, Header(), 0)) {
        CloseFile(fd);
        return 0;
    }
    configFile_ = fd;
    return 1;
}

int SettingsFile::ReadValues() {
    for (int i = 0; i < FieldCount; ++i) {
        if (!TextMatchesAt(configFile_, FieldAt(i).label, FieldAt(i).offset)) {
            needsRewrite = 1;
            return 0;
        }
    }
    for (int i = 0; i < FieldCount; ++i) {
        const Field& field = FieldAt(i);
        char text[kValueBytes];
        const long long got = ReadAt(configFile_, text, kValueBytes,
                                     field.offset + static_cast<long>(field.label.size()));
        if (got < 0) {
            needsRewrite = 1;
            return 0;
        }
        const int32_t value = DecimalPrefix(text, static_cast<size_t>(got));
        switch (i) {
            case PortField:
                // Ten bytes hold at most nine digits after a minus sign, so this cannot overflow.
                comPortNumber = value < 0 ? -value : value;
                break;
            case SpeedField: {
                bool accepted = false;
                for (int32_t speed : kAcceptedSpeeds)
                    accepted = accepted || speed == value;
                if (accepted) {
                    comPortBaudRate = value;
                } else {
                    comPortBaudRate = 9600;
                    needsRewrite = 1;
                }
                break;
            }
            case UsbOnlyField:
                usbPortsOnly = value != 0 ? 1 : 0;
                break;
            case AutoDetectField:
                usbPortAutoDetection = value != 0 ? 1 : 0;
                break;
        }
    }
    return 1;
}

int SettingsFile::WriteValues() {
    const int32_t values[FieldCount] = {comPortNumber, comPortBaudRate, usbPortsOnly,
                                        usbPortAutoDetection};
    for (int i = 0; i < FieldCount; ++i) {
        const Field& field = FieldAt(i);
        WriteTextAt(configFile_, field.label, field.offset);  // only the value's write counts
        if (!WriteTextAt(configFile_, std::to_string(values[i]) + kValuePadding,
                         field.offset + static_cast<long>(field.label.size()))) {
            return 0;
        }
    }
    return 1;
}

int SettingsFile::WriteTextAt(int fd, const std::string& bytes, long offset) {
    if (fd < 0 || offset < 0)
        return 0;
    return WriteAt(fd, bytes.data(), bytes.size(), offset) ? 1 : 0;
}

int SettingsFile::TextMatchesAt(int fd, const std::string& bytes, long offset) {
    if (fd < 0 || offset < 0)
        return 0;
    std::string read(bytes.size(), '\0');
    const long long got = ReadAt(fd, read.data(), read.size(), offset);
    return got == static_cast<long long>(bytes.size()) && read == bytes ? 1 : 0;
}

void SettingsFile::Save() {
    if (saved_)
        return;
    saved_ = true;
    if (fileUsable && !needsRewrite && changed) {
        changed = 0;
        configFile_ = settings_system::OpenExisting(configPath);
        if (configFile_ >= 0) {
            WriteValues();  // the header is not written again
            CloseFile(configFile_);
        }
    } else if (fileUsable && needsRewrite) {
        comPortNumber = portInUse_.value_or(comPortNumber);
        configFile_ = settings_system::OpenExisting(configPath);
        if (configFile_ >= 0) {
            WriteTextAt(configFile_, std::string(kFileSize, ' '), 0);
            WriteTextAt(configFile_, Header(), 0);
            WriteValues();
            CloseFile(configFile_);
        }
    }
}

}  // namespace brandwick

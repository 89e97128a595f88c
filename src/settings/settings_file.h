#pragma once
// The settings file "Brandwick_1_4.cfg" in the user's settings folder: 1024 bytes of fixed layout
// in code page 1251, loaded at construction and saved at destruction. Only a regular file of the
// running user (also through a link; on Windows any regular file it may write) is used, or a new
// one made in the folder; anything else leaves the defaults, unsaved.
#include <cstdint>
#include <optional>
#include <string>

namespace brandwick {

class SettingsFile {
  public:
    // exePath as the system tells it (/proc/self/exe, the module's file name on Windows); the
    // file in UserSettingsFolder(), created when missing. An installed program's folder is not
    // writable, so the file never lives beside it.
    SettingsFile();
    // The file beside programPath: for tests and tools that keep it in a folder of their own.
    explicit SettingsFile(std::string programPath);
    // The file in settingsFolder, which is not created (empty: no folder, defaults only).
    SettingsFile(std::string programPath, const std::string& settingsFolder);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    int32_t comPortNumber = 1;
    int32_t comPortBaudRate = 9600;
    int32_t usbPortsOnly = 1;
    int32_t usbPortAutoDetection = 1;
    int32_t changed = 0;

    int32_t fileUsable = 0;
    int32_t needsRewrite = 0;

    std::string exePath;
    std::string exeDirectory;
    std::string configPath;

    // The port number in use at exit: a rewrite of the whole file stores it instead of
    // comPortNumber. Without it the rewrite keeps comPortNumber.
    void SetPortInUse(int32_t port) { portInUse_ = port; }

    int CreateNewFile();
    int ReadValues();
    int WriteValues();
    static int WriteTextAt(int fd, const std::string& bytes, long offset);
    static int TextMatchesAt(int fd, const std::string& bytes, long offset);

    // Runs the save at once (the destructor calls it); exposed for tests and orderly shutdown.
    void Save();

  private:
    void Load();
    int configFile_ = -1;
    bool saved_ = false;
    std::optional<int32_t> portInUse_;
};

// ${XDG_CONFIG_HOME:-$HOME/.config}/brandwick (%APPDATA%\brandwick on Windows), read at the time
// of the call; empty when no variable is set. The port folder "ports" lives inside it as well.
std::string UserSettingsFolder();

}  // namespace brandwick

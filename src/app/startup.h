#pragma once
// The program's start and end: settings first, then the application object with both windows
// and the message loop; at the end the windows go before the settings are saved.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTranslator;

namespace brandwick {

class SettingsFile;
class MainWindow;

struct StartupOptions {
    // The settings object; the program's one instance unless a caller brings its own.
    std::function<SettingsFile&()> settings;
    // Called once the main window has been shown and painted (for measuring the start).
    std::function<void(MainWindow&)> onShown;
};

// The window program's own arguments, once Qt has taken its options out: "--trace FILE" (or
// "--trace=FILE"; "-" standard error), "--log FILE" (or "--log=FILE"), "--help", and the firmware
// files to open (anything not starting with "-", everything after "--"; a file: URL stands for
// its local file). Any other option, or one of these without its value, is a usage error.
struct StartupArguments {
    std::string tracePath;
    std::string logPath;  // "--log FILE": the write history goes to FILE
    std::vector<std::string> files;
    bool help = false;
    std::string problem;  // what is wrong with the arguments; "" when nothing
};
StartupArguments ParseStartupArguments(int argc, const char* const* argv);

// Options: "--trace FILE" writes the traffic on the line to FILE; one firmware file (as a file
// manager passes it through the desktop entry) is opened as the open button would open it.
int RunBrandwick(int argc, char** argv, const StartupOptions& options = {});

// Qt's own Russian texts (file dialog, message-box buttons) from qtbase_ru.qm in Qt's
// translations folder, installed into the running application, with "OK" in Cyrillic letters
// ("ОК"), which that file leaves in Latin ones; null when the file is missing. The texts stay in
// force while the returned object lives.
std::unique_ptr<QTranslator> InstallQtRussian();

}  // namespace brandwick

#pragma once
// The program's start and end: settings first, then the application object, the main window,
// the progress window and the message loop; at the end the window goes before the settings are
// saved.
#include <functional>

namespace brandwick {

class MyProgramConfigurationType;
class TMainForm;

struct StartupOptions {
    // The settings object; the program's one instance unless a caller brings its own.
    std::function<MyProgramConfigurationType&()> Settings;
    // Called once the main window has been shown and painted (for measuring the start).
    std::function<void(TMainForm&)> OnShown;
};

int RunBrandwick(int argc, char** argv, const StartupOptions& options = {});

}  // namespace brandwick

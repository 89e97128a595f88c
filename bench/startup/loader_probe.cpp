// The loader's own start-up (the same code as the program) that reports its first paint on
// standard output and ends. argv[1]: the folder to keep the settings file in.
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "app/startup.h"
#include "settings/settings_file.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_probe_loader SETTINGS_FOLDER\n");
        return 2;
    }
    const std::string exePath = std::string(argv[1]) + "/brandwick";
    std::unique_ptr<brandwick::SettingsFile> settings;
    brandwick::StartupOptions options;
    options.settings = [&]() -> brandwick::SettingsFile& {
        settings = std::make_unique<brandwick::SettingsFile>(exePath);
        return *settings;
    };
    options.onShown = [](brandwick::MainWindow&) {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    return brandwick::RunBrandwick(argc, argv, options);
}

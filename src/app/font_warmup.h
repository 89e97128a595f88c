#pragma once
// The system's font configuration, loaded on a thread of its own while the program starts: the
// first text the main window lays out would otherwise wait for it (some milliseconds of
// configuration files and font caches). Qt then finds it loaded.
#include <thread>

namespace brandwick {

class FontConfigWarmUp {
  public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once the configuration is loaded (or the thread could not start).
    void Wait();

  private:
    std::thread thread_;
};

}  // namespace brandwick

#pragma once
// Loads the system font configuration on a worker thread while the window thread sets up the
// application object, so that the first text the main window measures does not wait for it.
//
// Thread use: built, waited for and destroyed on the window thread; the worker only loads the
// font configuration.
#include <thread>

namespace brandwick {

class FontWarmUp {
  public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Returns once the configuration is loaded; call before the first widget measures text.
    void Wait();

  private:
    std::thread worker_;
};

}  // namespace brandwick

#include <fontconfig/fontconfig.h>

#include <system_error>

#include "app/font_warmup.h"

namespace brandwick {

FontConfigWarmUp::FontConfigWarmUp() {
    try {
        // Fontconfig builds its default configuration once, safely from any thread.
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread: Qt loads the configuration itself when it first needs a font.
    }
}

FontConfigWarmUp::~FontConfigWarmUp() {
    Wait();
}

void FontConfigWarmUp::Wait() {
    if (thread_.joinable())
        thread_.join();
}

}  // namespace brandwick

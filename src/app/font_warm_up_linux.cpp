/*
 * Runs fontconfig's FcInit on a worker thread, which Wait or the destructor joins.
 */
#include <fontconfig/fontconfig.h>

#include "app/font_warm_up.h"

namespace brandwick {

FontWarmUp::FontWarmUp() : worker_([] { FcInit(); }) {}

FontWarmUp::~FontWarmUp() {
    Wait();
}

void FontWarmUp::Wait() {
    if (worker_.joinable())
        worker_.join();
}

}  // namespace brandwick

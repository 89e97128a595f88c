#pragma once
// Line speeds that termios has no constant for (14400, 56000), set as plain numbers.
#include <cstdint>

namespace brandwick {

// False when the driver refused the speed.
bool SetArbitrarySpeed(int fd, uint32_t bitsPerSecond);

}  // namespace brandwick

// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "serial/tty_speed.h"

namespace brandwick {

bool SetArbitrarySpeed(int fd, uint32_t bitsPerSecond) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bitsPerSecond;
    t.c_ospeed = bitsPerSecond;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace brandwick

// Kept apart: the kernel's termios2 cannot share a file with <termios.h>.
#include "tty_speed_reader.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace brandwick::testing {

uint32_t ReadOutputSpeed(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) {
        return 0;
    }
    return t.c_ospeed;
}

}  // namespace brandwick::testing

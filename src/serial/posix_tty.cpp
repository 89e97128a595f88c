#include "serial/posix_tty.h"
#include "serial/tty_speed.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <thread>

namespace brandwick {

UniqueFd OpenTty(const std::string& path, int& error) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    // Frames written into a file or a disk would destroy it: only a terminal is a port, and that
    // is settled before anything touches the device.
    struct stat st {};
    termios t{};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd.Get(), &t) != 0) {
        error = ENOTTY;
        return UniqueFd();
    }
    // TIOCEXCL keeps other programs out (but not root); the lock also keeps out a second copy of
    // this program running as root.
    ::ioctl(fd.Get(), TIOCEXCL);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = EBUSY;
        return UniqueFd();
    }
    error = 0;
    return fd;
}

namespace {

speed_t StandardSpeed(uint32_t bps) {
    switch (bps) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

}  // namespace

void LayLineSettings(termios& t, const LineSettings& prop) {
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK);
    t.c_cflag &= ~(CRTSCTS | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[std::min<size_t>(static_cast<size_t>(prop.dataBits), 3)];
    switch (prop.parity) {
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        case Parity::Mark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    // Linux has no 1.5 stop bits: it sends 2 for both.
    if (prop.stopBits != StopBits::One) {
        t.c_cflag |= CSTOPB;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void ApplyLineSettings(int fd, const LineSettings& prop) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        LayLineSettings(t, prop);
        const speed_t speed = StandardSpeed(BaudRateValue(prop.speed));
        if (speed != B0) {
            ::cfsetispeed(&t, speed);
            ::cfsetospeed(&t, speed);
        }
        ::tcsetattr(fd, TCSANOW, &t);
        if (speed == B0) {
            SetArbitrarySpeed(fd, BaudRateValue(prop.speed));
        }
    }
    // A pseudo-terminal has no modem lines; the error is of no interest then.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
}

void CloseTty(UniqueFd& fd) {
    // Exclusive use outlives our descriptor while anyone else holds the device open.
    if (fd.Valid()) {
        ::ioctl(fd.Get(), TIOCNXCL);
    }
    fd.Reset();
}

void PurgeTty(int fd) {
    ::tcflush(fd, TCIOFLUSH);
}

bool WriteAndDrain(int fd, const uint8_t* data, size_t count, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto msLeft = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };

    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, msLeft());
        if (r == 0) {
            return true;  // out of time: what went out counts as written
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return false;
        }
    }
    // Wait for the output queue to empty, as long as the time allows.
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || msLeft() == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int QueuedInput(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) {
        return -1;
    }
    return n;
}

uint32_t TakeLineErrors(int fd, LineErrorCounters& c) {
    serial_icounter_struct now{};
    if (::ioctl(fd, TIOCGICOUNT, &now) != 0) {
        return 0;
    }
    uint32_t flags = 0;
    if (c.valid) {
        if (now.buf_overrun != c.bufOverrun)
            flags |= kCeRxOver;
        if (now.overrun != c.overrun)
            flags |= kCeOverrun;
        if (now.parity != c.parity)
            flags |= kCeRxParity;
        if (now.frame != c.frame)
            flags |= kCeFrame;
        if (now.brk != c.brk)
            flags |= kCeBreak;
    }
    c = {now.frame, now.overrun, now.parity, now.brk, now.buf_overrun, true};
    return flags;
}

}  // namespace brandwick

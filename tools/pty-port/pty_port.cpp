/*
 * Creates a pseudo-terminal, publishes its slave side as a COM<n> symlink, and turns stop signals
 * into something a poll loop can wait on. Open makes the terminal first and the link second, and
 * the recorded link path then tells Unregister whether there is anything to remove. Close and the
 * destructor both end in Unregister, which may run repeatedly. The signal handler reaches its flag
 * and pipe through file-level globals, so one stop flag is served at a time.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ports/com_device_map.h"

namespace brandwick::tools {

namespace {

volatile std::sig_atomic_t* gStop = nullptr;
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    if (gStop)
        *gStop = 1;
    // The pipe is non-blocking, so a full one drops this byte without stalling the handler; poll
    // still wakes on the bytes already there.
    const char b = 1;
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &b, 1);
}

}  // namespace

bool ParseUnsigned(const char* text, unsigned long max, unsigned long& out) {
    // strtoul would accept "-1" and wrap it to a huge value.
    if (!text || !*text || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    // "12x" leaves end at the x, and an overflowing number sets errno to ERANGE.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;  // nobody holds the terminal: what is sent is lost, as on a line
        }
    }
    return true;
}

PtyPort::~PtyPort() {
    Unregister();
    if (master_ >= 0)
        close(master_);
}

bool PtyPort::Open(const char* program, unsigned long comNumber, const std::string& description) {
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master_, &slave, slaveName, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "%s: openpty failed: %s\n", program, std::strerror(errno));
        master_ = -1;
        return false;
    }
    // Raw line, no echo: the loader sets its own mode when it opens the port.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    device_ = slaveName;

    const std::filesystem::path folder = ComRoots::Default().portFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path link = folder / ("COM" + std::to_string(comNumber));
    // exists follows the link, so a dangling one would look absent and make create_symlink fail;
    // is_symlink catches it.
    if (std::filesystem::is_symlink(link, ec) || std::filesystem::exists(link, ec)) {
        std::fprintf(stderr, "%s: replacing the existing %s\n", program, link.c_str());
        std::filesystem::remove(link, ec);
    }
    std::filesystem::create_symlink(device_, link, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", program, link.c_str(),
                     ec.message().c_str());
        return false;
    }
    link_ = link;
    description_ = folder / ("COM" + std::to_string(comNumber) + ".description");
    std::ofstream(description_, std::ios::trunc) << description << '\n';
    return true;
}

void PtyPort::Unregister() {
    if (link_.empty())
        return;
    std::error_code ec;
    // If the link was COM5 to /dev/pts/3 and now leads to /dev/pts/7, another program owns the
    // name, and both entries stay.
    if (std::filesystem::is_symlink(link_, ec) &&
        std::filesystem::read_symlink(link_, ec).string() == device_) {
        std::filesystem::remove(link_, ec);
        std::filesystem::remove(description_, ec);
    }
    link_.clear();
}

void PtyPort::Close() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
    Unregister();
}

int InstallStopSignals(volatile std::sig_atomic_t& stop) {
    if (gSignalPipe[0] < 0 && pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    // Set before the handlers are installed, so the first signal already finds the flag and the
    // pipe.
    gStop = &stop;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return gSignalPipe[0];
}

}  // namespace brandwick::tools

#pragma once
// Runs a piece of code that might hang or run away (a blocking open, an endless read) in a child
// process, so that a fault fails the test instead of hanging the whole run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <string>

namespace brandwick::testing {

// Sanitizers reserve terabytes of address space up front, so an address-space cap cannot be used
// under them; the time bound still holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCapUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kAddressSpaceCapUsable = false;
#else
inline constexpr bool kAddressSpaceCapUsable = true;
#endif
#else
inline constexpr bool kAddressSpaceCapUsable = true;
#endif

// Lets the calling process grow by at most `bytes` more address space, so that a runaway read
// fails fast instead of taking the machine's memory.
inline void CapAddressSpaceGrowth(size_t bytes) {
    if (!kAddressSpaceCapUsable)
        return;
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    if (!(statm >> pages))
        return;
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit cap{now + bytes, now + bytes};
    ::setrlimit(RLIMIT_AS, &cap);
}

// What `work` returned in the child, or nullopt when the child did not end by itself within
// `limit` (it is then killed) or ended abnormally (also by needing more than 256 MiB more).
// `limit` is generous: it only stands between a hang and a run that never ends, and nothing is
// asserted about the time taken.
inline std::optional<std::string> RunInChild(const std::function<std::string()>& work,
                                             std::chrono::milliseconds limit) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        CapAddressSpaceGrowth(size_t{256} << 20);
        // Running out is a failure of its own, not an exception the code under test may swallow.
        std::set_new_handler([] { ::_exit(3); });
        const std::string out = work();
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::string out;
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        ended = n == 0;
        break;
    }
    ::close(pipeFds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

}  // namespace brandwick::testing

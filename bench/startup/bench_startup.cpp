// Time from a program's start to its window being shown: the loader against an empty Qt Widgets
// program, started alternately in the same run. Prints both medians and their ratio; for
// reference also the empty program with one line of text, which pays what any window with text
// pays and the empty one never does (the font configuration and a font loaded).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from fork to the probe's "shown" line; negative when it failed.
double StartOnce(const char* exe, const std::string& folder) {
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // The probes' own notes (Qt's warnings) are not figures.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(exe, exe, folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    double elapsed = -1;
    std::string got;
    while (got.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    if (got.rfind("shown", 0) == 0)
        elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return elapsed;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    ::setenv("QT_QPA_PLATFORM",
             ::getenv("QT_QPA_PLATFORM") ? ::getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    std::string pattern = (fs::temp_directory_path() / "bench-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::string folder = pattern;
    // A private port folder: no port appears, so the loader starts with none found.
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);

    constexpr int kRuns = 15;
    // One warm-up of each, so that both start from a warm file cache.
    StartOnce(PROBE_EMPTY, folder);
    StartOnce(PROBE_LOADER, folder);
    StartOnce(PROBE_TEXT, folder);
    std::vector<double> empty, loader, text;
    for (int i = 0; i < kRuns; ++i) {
        const double e = StartOnce(PROBE_EMPTY, folder);
        const double l = StartOnce(PROBE_LOADER, folder);
        const double t = StartOnce(PROBE_TEXT, folder);
        if (e < 0 || l < 0 || t < 0) {
            std::fprintf(stderr, "bench_startup: a probe did not report its window\n");
            fs::remove_all(folder);
            return 1;
        }
        empty.push_back(e);
        loader.push_back(l);
        text.push_back(t);
    }
    fs::remove_all(folder);
    const double e = Median(empty);
    const double l = Median(loader);
    const double t = Median(text);
    std::printf("start to window shown, median of %d runs (platform %s):\n", kRuns,
                ::getenv("QT_QPA_PLATFORM"));
    std::printf("  empty Qt Widgets program  %8.1f ms\n", e);
    std::printf("  loader                    %8.1f ms\n", l);
    std::printf("  ratio loader / empty      %8.2f   (goal <= 1.5)\n", l / e);
    std::printf("for reference, the empty program with one line of text:\n");
    std::printf("  one line of text          %8.1f ms\n", t);
    std::printf("  ratio loader / text       %8.2f\n", l / t);
    return 0;
}

#pragma once
// Runs brandwick-cli for a test with its own XDG_CONFIG_HOME and XDG_STATE_HOME (the write
// history: home/brandwick/writes.jsonl); standard output and error go to
// files in the test's folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace brandwick::testing {

struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A raw image of `bytes` bytes with a pattern that is not the erased 0xFF, in `dir`.
inline std::string WriteImage(const TempDir& dir, const std::string& name, size_t bytes) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class CliProcess {
  public:
    // Runs in the child just before brandwick-cli starts (a working folder, the environment, the
    // user it runs as).
    std::function<void()> beforeExec;

    // Starts brandwick-cli with args; XDG_CONFIG_HOME=home; output into home/stdout, home/stderr,
    // or standard output into `stdoutFd` when one is given (then `out` stays empty).
    void Start(const std::string& home, std::vector<std::string> args, int stdoutFd = -1) {
        out_ = stdoutFd < 0 ? home + "/stdout" : std::string();
        err_ = home + "/stderr";
        args.insert(args.begin(), BRANDWICK_CLI);
        // Emptied before the child starts: ErrSoFar never shows an earlier run's text.
        const int o = stdoutFd < 0
                          ? open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                          : stdoutFd;
        const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            setenv("XDG_STATE_HOME", home.c_str(), 1);  // the write history, too
            dup2(o, 1);
            dup2(e, 2);
            if (beforeExec)
                beforeExec();
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (stdoutFd < 0)
            close(o);
        close(e);
    }
    CliResult Wait() {
        CliResult r;
        int status = status_;
        if (pid_ > 0 && (ended_ || waitpid(pid_, &status, 0) == pid_) && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
        pid_ = -1;
        r.out = out_.empty() ? std::string() : ReadText(out_);
        r.err = ReadText(err_);
        return r;
    }
    std::string ErrSoFar() const { return ReadText(err_); }
    // True once the process has ended (it is then reaped by Wait).
    bool Ended() {
        if (pid_ <= 0)
            return true;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended_ = true;
            status_ = status;
        }
        return ended_;
    }
    void Signal(int signo) {
        if (pid_ > 0)
            kill(pid_, signo);
    }
    ~CliProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::string out_, err_;
};

inline CliResult RunCli(const std::string& home, std::vector<std::string> args) {
    CliProcess p;
    p.Start(home, std::move(args));
    return p.Wait();
}

}  // namespace brandwick::testing

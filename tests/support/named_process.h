#pragma once
// A child process under a name of its own (as /proc/<pid>/comm shows it), for tests of what
// the loader says about the program that holds a port.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brandwick::testing {

// A process under a name of its own that lives until this object goes.
class NamedProcess {
  public:
    explicit NamedProcess(const char* name) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name);
            if (::write(ready[1], "y", 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        if (pid_ > 0 && ::read(ready[0], &byte, 1) != 1)
            pid_ = -1;
        ::close(ready[0]);
    }
    ~NamedProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace brandwick::testing

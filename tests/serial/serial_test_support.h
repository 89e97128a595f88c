#pragma once
// Test helpers for the serial port: a pseudo-terminal reached through a link in a temporary port
// folder (COM<n>), and a "window thread" that is the test's own thread taking hand-over calls.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serial/thread_handover.h"
#include "support/hex.h"

namespace brandwick::testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A fresh XDG_CONFIG_HOME with an empty port folder; removed again at the end.
class TempConfigHome {
  public:
    TempConfigHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brandwick-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        std::filesystem::create_directories(PortFolder());
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~TempConfigHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    std::string Root() const { return root_; }
    std::string PortFolder() const { return root_ + "/brandwick/ports"; }

  private:
    std::string root_;
};

// A pseudo-terminal pair whose slave is the port-folder link COM<n>. The test plays the far end
// on the master.
class PtyPeer {
  public:
    PtyPeer(const TempConfigHome& home, int comNumber) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        slavePath_ = name;
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        link_ = home.PortFolder() + "/COM" + std::to_string(comNumber);
        std::filesystem::create_symlink(slavePath_, link_);
    }
    ~PtyPeer() {
        CloseMaster();
        if (slave_ >= 0) {
            ::close(slave_);
        }
        std::error_code ec;
        std::filesystem::remove(link_, ec);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // The port-folder link to the slave: what a port is given to open.
    const std::string& LinkPath() const { return link_; }
    int SlaveFd() const { return slave_; }

    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Reads until `count` bytes came or `limit` passed; returns what came.
    Bytes Receive(size_t count, std::chrono::milliseconds limit = 5s) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
            } else {
                pollfd p{master_, POLLIN, 0};
                ::poll(&p, 1, 20);
            }
        }
        return out;
    }

    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string link_;
};

// The test thread acts as the window thread: hand-over calls queue up until the test runs them,
// as a GUI thread runs them only when it processes its events.
class TestWindowThread : public ThreadHandover {
  public:
    bool CanPost() const override { return true; }
    bool Post(std::function<void()> call) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        }
        cv_.notify_all();
        return true;
    }
    bool Invoke(std::function<void()> call) override {
        struct Wait {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto wait = std::make_shared<Wait>();
        Post([wait, call = std::move(call)] {
            call();
            std::lock_guard<std::mutex> lock(wait->m);
            wait->done = true;
            wait->cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(wait->m);
        wait->cv.wait(lock, [&] { return wait->done; });
        return true;
    }

    // Runs queued calls until `done` holds (checked between calls) or `limit` passed.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done()) {
                return true;
            }
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Short slices: `done` may also turn true without a call (a queue count).
                const auto slice = std::min(deadline, std::chrono::steady_clock::now() + 5ms);
                if (!cv_.wait_until(lock, slice, [&] { return !calls_.empty(); })) {
                    if (std::chrono::steady_clock::now() >= deadline) {
                        lock.unlock();
                        return done();
                    }
                    continue;
                }
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
            ++callsRun_;
        }
    }
    // Takes calls for a while, to show that nothing (more) comes.
    void RunFor(std::chrono::milliseconds period) {
        RunUntil([] { return false; }, period);
    }
    // Waits, without running anything, until `count` calls are queued.
    bool WaitPending(size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    // Calls run so far (deliveries, including those to no handler).
    size_t CallsRun() const { return callsRun_; }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> calls_;
    size_t callsRun_ = 0;
};

// The same window thread, seen through a hand-over that can only Invoke (blocking).
class InvokeOnlyHandover : public ThreadHandover {
  public:
    explicit InvokeOnlyHandover(std::shared_ptr<TestWindowThread> window)
        : window_(std::move(window)) {}
    bool Invoke(std::function<void()> call) override { return window_->Invoke(std::move(call)); }

  private:
    std::shared_ptr<TestWindowThread> window_;
};

}  // namespace brandwick::testing

/*
 * Runs getaddrinfo on a detached thread and waits for it no longer than the deadline. Caller and
 * thread share one HostLookup: the thread fills it under the mutex, sets finished and notifies,
 * and whoever lets go of it last frees the address list.
 */
#include "serial/host_lookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace brandwick {

namespace {

// No thread could be started for the lookup.
#ifdef _WIN32
constexpr int kNoThread = WSA_NOT_ENOUGH_MEMORY;
#else
constexpr int kNoThread = EAI_MEMORY;
#endif

}  // namespace

HostLookup::~HostLookup() {
    if (result != nullptr)
        ::freeaddrinfo(result);
}

bool HostLookup::Finished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

std::shared_ptr<HostLookup> LookUpHost(const PortUrl& url,
                                       std::chrono::steady_clock::time_point deadline) {
    auto r = std::make_shared<HostLookup>();
    try {
        // Everything is captured by value, since the thread may outlive both this call and the
        // URL.
        std::thread([r, host = url.host, service = std::to_string(url.port)] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* result = nullptr;
            const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
            // errno belongs to this thread and later calls may change it, so it is saved at once.
            const int systemError = errno;
            std::lock_guard<std::mutex> lock(r->mutex);
            r->status = status;
            r->result = result;
            r->systemError = systemError;
            r->finished = true;
            r->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No lock needed: the thread never started, so nobody else holds the lookup.
        r->finished = true;
        r->status = kNoThread;
        return r;
    }
    std::unique_lock<std::mutex> lock(r->mutex);
    // The predicate covers a lookup that ended before the wait began, and spurious wake-ups.
    r->done.wait_until(lock, deadline, [&] { return r->finished; });
    return r;
}

}  // namespace brandwick

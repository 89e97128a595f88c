#pragma once
// The addresses of a network port's host. getaddrinfo has no time-out of its own, so it runs on
// a thread of its own, which is left to end by itself when the deadline passes first; the
// lookup lives as long as either side holds it.
//
// Thread use: LookUpHost on the port's owning thread; the lookup's fields under its mutex.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "serial/port_url.h"

struct addrinfo;

namespace brandwick {

struct HostLookup {
    HostLookup() = default;
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;
    ~HostLookup();

    // Whether the lookup ended (with the addresses or a failure) before the deadline.
    bool Finished();

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;       // getaddrinfo's: 0 with `result` set, else the system's error
    int systemError = 0;  // errno of the lookup's thread, for a status that says to read it
    addrinfo* result = nullptr;
};

// Looks the URL's host up, waiting until the deadline at most.
std::shared_ptr<HostLookup> LookUpHost(const PortUrl& url,
                                       std::chrono::steady_clock::time_point deadline);

}  // namespace brandwick

/*
 * An atomic flag turns the interposed link into a SIGKILL before the real call, so no hard link is
 * made.
 */
#include "kill_at_link.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace brandwick::test {
namespace {
std::atomic<bool> killAtLink{false};
}  // namespace

void KillAtNextLink() {
    killAtLink = true;
}

}  // namespace brandwick::test

using LinkFn = int (*)(const char*, const char*);

extern "C" int link(const char* from, const char* to) {
    // RTLD_NEXT skips this definition, which would otherwise call itself.
    static const LinkFn next = reinterpret_cast<LinkFn>(dlsym(RTLD_NEXT, "link"));
    if (brandwick::test::killAtLink.load()) {
        ::kill(::getpid(), SIGKILL);
    }
    return next(from, to);
}

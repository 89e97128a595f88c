#pragma once
// Why a network port's URL was refused: the URL parser's typed reason, worded by the texts table.
#include <cstdint>

namespace brandwick {

enum class PortUrlProblem : uint8_t {
    None,
    Scheme,    // neither rfc2217:// nor tcp://
    NoHost,    // nothing before the port
    BadHost,   // a character no host name or address has
    BareIpv6,  // an IPv6 address without its brackets
    NoPort,    // no ":PORT"
    BadPort,   // not a number from 1 to 65535
    Extra,     // a user, a path, a query or anything else after the port
};

}  // namespace brandwick

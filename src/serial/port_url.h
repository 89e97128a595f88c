#pragma once
// Network ports are named by a URL: rfc2217://HOST:PORT (Telnet with the COM-PORT-OPTION, the
// server sets its serial line as asked) or tcp://HOST:PORT (raw bytes, the server's line as it
// is). HOST is a name, an IPv4 address or an IPv6 address in brackets. Nothing else belongs to
// the URL: no user, no path, no query; such a URL is refused, never taken for a file or device.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/port_url_problem.h"

namespace brandwick {

enum class NetworkProtocol : uint8_t { Rfc2217, RawTcp };

struct PortUrl {
    NetworkProtocol protocol = NetworkProtocol::RawTcp;
    std::string host;  // without the brackets of an IPv6 address
    uint16_t port = 0;
};

// Whether the text is meant as a network port ("scheme://…"); it is then parsed as one and is
// never opened as a path.
bool LooksLikeUrl(std::string_view text);

// The URL's parts; nullopt with `problem` set when it is malformed.
std::optional<PortUrl> ParsePortUrl(std::string_view text, PortUrlProblem* problem = nullptr);

// "HOST:PORT" as the URL writes it ("[::1]:2217" for IPv6).
std::string HostPortText(const PortUrl& url);

}  // namespace brandwick

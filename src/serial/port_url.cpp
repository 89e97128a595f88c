/*
 * Splits the text of a network port's URL into protocol, host and port, and joins host and port
 * again for display. ParsePortUrl works from left to right: the scheme, then the host, then
 * TakePort for what follows the host. A failed check leaves through Refuse with its reason. Hosts
 * are judged by spelling alone; no name is looked up here.
 */
#include "serial/port_url.h"

#include <cctype>

namespace brandwick {

namespace {

constexpr std::string_view kSeparator = "://";
constexpr size_t kMaxHostLength = 253;

std::string Lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A host name or an IPv4 address: dot-separated labels of letters, digits and inner hyphens.
bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength)
        return false;
    size_t start = 0;
    // `<=` gives a trailing dot one more round: for "a." start becomes 2, the label is empty and
    // the name is refused.
    while (start <= host.size()) {
        const size_t dot = host.find('.', start);
        const std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!IsLetterOrDigit(c) && c != '-')
                return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

// What stands between the brackets: hexadecimal groups, colons, an IPv4 tail.
bool IsIpv6Text(std::string_view host) {
    // Checks length and characters, not the grouping: "1:::2" passes, a zone such as "%eth0" does
    // not.
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string_view::npos)
        return false;
    for (char c : host)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
            return false;
    return true;
}

std::optional<uint16_t> PortNumber(std::string_view text) {
    // Five digits at most keep n within 99999, far from overflow. Leading zeros count: "00080" is
    // 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    uint32_t n = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    if (n < 1 || n > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

std::optional<PortUrl> Refuse(PortUrlProblem why, PortUrlProblem* problem) {
    if (problem != nullptr)
        *problem = why;
    return std::nullopt;
}

// After the host: ":PORT" and nothing more.
std::optional<PortUrl> TakePort(PortUrl url, std::string_view rest, PortUrlProblem* problem) {
    if (rest.empty() || rest[0] != ':')
        return Refuse(rest.empty() ? PortUrlProblem::NoPort : PortUrlProblem::Extra, problem);
    rest.remove_prefix(1);
    // Digits followed by something else are Extra ("2217/x"); a text that starts with a non-digit
    // is BadPort ("x1"); nothing after the colon is NoPort.
    const size_t end = rest.find_first_not_of("0123456789");
    if (end != std::string_view::npos && end > 0)
        return Refuse(PortUrlProblem::Extra, problem);
    const std::optional<uint16_t> port = PortNumber(rest);
    if (!port)
        return Refuse(rest.empty() ? PortUrlProblem::NoPort : PortUrlProblem::BadPort, problem);
    url.port = *port;
    if (problem != nullptr)
        *problem = PortUrlProblem::None;
    return url;
}

}  // namespace

bool LooksLikeUrl(std::string_view text) {
    const size_t at = text.find(kSeparator);
    if (at == std::string_view::npos || at == 0)
        return false;
    for (char c : text.substr(0, at))
        if (!IsLetterOrDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

std::optional<PortUrl> ParsePortUrl(std::string_view text, PortUrlProblem* problem) {
    const size_t at = text.find(kSeparator);
    if (at == std::string_view::npos)
        return Refuse(PortUrlProblem::Scheme, problem);
    const std::string scheme = Lower(text.substr(0, at));
    PortUrl url;
    if (scheme == "rfc2217")
        url.protocol = NetworkProtocol::Rfc2217;
    else if (scheme == "tcp")
        url.protocol = NetworkProtocol::RawTcp;
    else
        return Refuse(PortUrlProblem::Scheme, problem);
    std::string_view rest = text.substr(at + kSeparator.size());
    // Comes before the missing-host test, which would otherwise claim "::1". A name with two
    // colons, "host:1:2", ends here too.
    if (!rest.empty() && rest[0] != '[' &&
        rest.find(':') != rest.rfind(':'))  // two colons or more: an address without brackets
        return Refuse(PortUrlProblem::BareIpv6, problem);
    if (rest.empty() || rest[0] == ':')
        return Refuse(PortUrlProblem::NoHost, problem);
    if (rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || !IsIpv6Text(rest.substr(1, close - 1)))
            return Refuse(PortUrlProblem::BadHost, problem);
        url.host = std::string(rest.substr(1, close - 1));
        return TakePort(std::move(url), rest.substr(close + 1), problem);
    }
    const size_t hostEnd = rest.find_first_of(":/?#@");
    const std::string_view host = rest.substr(0, hostEnd);
    // Tested before the host name, so that "my_user@host:1" is reported as Extra and not as
    // BadHost.
    if (hostEnd != std::string_view::npos && rest[hostEnd] == '@')
        return Refuse(PortUrlProblem::Extra, problem);
    if (!IsHostName(host))
        return Refuse(PortUrlProblem::BadHost, problem);
    url.host = std::string(host);
    // host.size() and not hostEnd: without a delimiter hostEnd is npos, and substr would throw.
    // The rest is then empty, which gives NoPort.
    return TakePort(std::move(url), rest.substr(host.size()), problem);
}

std::string HostPortText(const PortUrl& url) {
    // IsHostName admits no colon, so in a parsed URL a colon marks an IPv6 address.
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

}  // namespace brandwick

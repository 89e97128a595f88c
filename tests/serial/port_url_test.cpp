#include "serial/port_url.h"

#include <gtest/gtest.h>

namespace brandwick {
namespace {

TEST(PortUrl, AcceptedFormsGiveTheirParts) {
    struct Case {
        const char* text;
        NetworkProtocol protocol;
        const char* host;
        uint16_t port;
        // An IPv6 host loses its brackets in `host` and regains them here: ::1 with port 65535
        // gives [::1]:65535.
        const char* hostPort;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2217", NetworkProtocol::Rfc2217, "127.0.0.1", 2217, "127.0.0.1:2217"},
        {"tcp://rig-7.plant.example:4001", NetworkProtocol::RawTcp, "rig-7.plant.example", 4001,
         "rig-7.plant.example:4001"},
        {"RFC2217://localhost:1", NetworkProtocol::Rfc2217, "localhost", 1, "localhost:1"},
        {"tcp://[::1]:65535", NetworkProtocol::RawTcp, "::1", 65535, "[::1]:65535"},
        {"rfc2217://[fe80::1:2]:7000", NetworkProtocol::Rfc2217, "fe80::1:2", 7000,
         "[fe80::1:2]:7000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(LooksLikeUrl(c.text));
        // Starts at a reason, so the check for None shows that the parser resets it on success.
        PortUrlProblem problem = PortUrlProblem::Extra;
        const std::optional<PortUrl> url = ParsePortUrl(c.text, &problem);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(problem, PortUrlProblem::None);
        EXPECT_EQ(url->protocol, c.protocol);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(HostPortText(*url), c.hostPort);
    }
}

// A malformed URL is refused with its reason; nothing of it may reach a file or another host.
TEST(PortUrl, MalformedUrlsAreRefusedWithTheirReason) {
    // Each row also fixes which reason wins: [::1]80 is Extra, not NoPort, and port 65536, one
    // past the 16-bit range, is BadPort.
    const std::pair<const char*, PortUrlProblem> cases[] = {
        {"http://host:80", PortUrlProblem::Scheme},
        {"file:///dev/ttyUSB0", PortUrlProblem::Scheme},
        {"rfc2217://", PortUrlProblem::NoHost},
        {"tcp://:2000", PortUrlProblem::NoHost},
        {"tcp://host", PortUrlProblem::NoPort},
        {"tcp://host:", PortUrlProblem::NoPort},
        {"tcp://host:0", PortUrlProblem::BadPort},
        {"tcp://host:65536", PortUrlProblem::BadPort},
        {"tcp://host:123456", PortUrlProblem::BadPort},
        {"tcp://host:+80", PortUrlProblem::BadPort},
        {"tcp://host:80/dev/ttyUSB0", PortUrlProblem::Extra},
        {"tcp://host:80?x=1", PortUrlProblem::Extra},
        {"tcp://host:80 ", PortUrlProblem::Extra},
        {"tcp://user@host:80", PortUrlProblem::Extra},
        {"tcp://host/path:80", PortUrlProblem::Extra},
        {"tcp://::1:80", PortUrlProblem::BareIpv6},
        {"tcp://[::1:80", PortUrlProblem::BadHost},
        {"tcp://[host]:80", PortUrlProblem::BadHost},
        {"tcp://[::1]80", PortUrlProblem::Extra},
        {"tcp://-host:80", PortUrlProblem::BadHost},
        {"tcp://ho..st:80", PortUrlProblem::BadHost},
        {"tcp://ho_st:80", PortUrlProblem::BadHost},
        {"tcp://хост:80", PortUrlProblem::BadHost},
        {"tcp://host\n:80", PortUrlProblem::BadHost},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // No row expects None, so a refusal that left the reason unset would fail.
        PortUrlProblem problem = PortUrlProblem::None;
        EXPECT_FALSE(ParsePortUrl(text, &problem).has_value());
        EXPECT_EQ(problem, expected);
    }
}

TEST(PortUrl, OnlyTextsWithASchemeAreTakenForUrls) {
    for (const char* text : {"tcp://x:1", "rfc2217://", "http://a", "x+y.z-w://"})
        EXPECT_TRUE(LooksLikeUrl(text)) << text;
    for (const char* text : {"/dev/ttyUSB0", "COM3", "://host:1", "/tmp/a://b", "tcp:/host:1", ""})
        EXPECT_FALSE(LooksLikeUrl(text)) << text;
}

}  // namespace
}  // namespace brandwick

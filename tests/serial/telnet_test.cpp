// The Telnet layer of network ports: the decoder's bytes in and events out, the doubling of 0xFF,
// and the RFC 2217 client's negotiation as ser2net and other servers lead it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/com_port_option.h"
#include "serial/serial_test_support.h"
#include "serial/telnet_codec.h"

namespace brandwick {
namespace {

using testing::Bytes;
using testing::Hex;

// The decoder's events as text: data bytes in hex, "WILL 44", "SB 2C 65 …".
std::string Decode(const Bytes& wire) {
    TelnetDecoder decoder;
    std::string out;
    auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    for (const uint8_t b : wire) {
        switch (decoder.Take(b)) {
            case TelnetDecoder::Got::Data: {
                char text[3];
                std::snprintf(text, sizeof text, "%02X", decoder.Data());
                add(text);
                break;
            }
            case TelnetDecoder::Got::Option:
                add(std::to_string(decoder.Verb()) + "/" + std::to_string(decoder.Option()));
                break;
            case TelnetDecoder::Got::Subnegotiation: {
                std::string sb = "SB";
                for (const uint8_t x : decoder.Subnegotiation()) {
                    char text[4];
                    std::snprintf(text, sizeof text, " %02X", x);
                    sb += text;
                }
                add("[" + sb + "]");
                break;
            }
            case TelnetDecoder::Got::Nothing:
                break;
        }
    }
    return out;
}

TEST(TelnetDecoder, SeparatesDataFromCommands) {
    const std::pair<const char*, const char*> cases[] = {
        {"01 02 03", "01 02 03"},
        // Every frame starts and ends with 0xFF: doubled on the wire, single in the data.
        {"FF FF 01 FD F7 FF FF FF FF", "FF 01 FD F7 FF FF"},
        {"FF FB 03 FF FD 2C", "251/3 253/44"},
        {"41 FF FA 2C 65 00 00 25 80 FF F0 42", "41 [SB 2C 65 00 00 25 80] 42"},
        // A 0xFF inside a sub-negotiation is doubled too.
        {"FF FA 2C 65 00 00 FF FF FF F0", "[SB 2C 65 00 00 FF]"},
        // NOP, GA and the like carry nothing.
        {"10 FF F1 FF F9 11", "10 11"},
        // A command cut between two reads goes on where it stopped: one byte at a time here.
        {"FF", ""},
    };
    for (const auto& [wire, events] : cases)
        EXPECT_EQ(Decode(Hex(wire)), events) << wire;
}

TEST(TelnetDecoder, AnOverlongSubnegotiationIsCutButReadToItsEnd) {
    Bytes wire = Hex("FF FA 2C");
    wire.insert(wire.end(), 500, 0x55);
    const Bytes tail = Hex("FF F0 07");
    wire.insert(wire.end(), tail.begin(), tail.end());
    const std::string events = Decode(wire);
    EXPECT_EQ(events.substr(events.size() - 3), " 07");
    EXPECT_EQ(events.find("07"), events.size() - 2) << "the data after SE stays data";
}

TEST(TelnetEncoding, DoublesEveryFF) {
    Bytes out;
    AppendTelnetData(out, Hex("FF 01 FD F7 FF FF"));
    EXPECT_EQ(out, Hex("FF FF 01 FD F7 FF FF FF FF"));
    out.clear();
    AppendSubnegotiation(out, Hex("2C 01 00 00 FF 00"));
    EXPECT_EQ(out, Hex("FF FA 2C 01 00 00 FF FF 00 FF F0"));
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ComPortClient, SetsTheLineOnceTheServerTakesTheOption) {
    ComPortClient client(InstrumentLine(BaudRate::Bps115200));
    EXPECT_EQ(client.Opening(), Hex("FF FB 00 FF FB 03 FF FB 2C FF FD 00 FF FD 03"));
    // ser2net's opening, answered as it comes: an option asked for needs no answer, ECHO is
    // refused, and DO COM-PORT-OPTION brings the line's settings.
    const Bytes settings =
        Hex("FF FA 2C 01 00 01 C2 00 FF F0  FF FA 2C 02 08 FF F0  FF FA 2C 03 01 FF F0"
            "FF FA 2C 04 01 FF F0  FF FA 2C 05 01 FF F0");
    const std::pair<Bytes, Bytes> steps[] = {
        {Hex("FB 03"), {}},               // WILL SUPPRESS-GO-AHEAD: asked for
        {Hex("FD 03"), {}},               // DO SUPPRESS-GO-AHEAD: offered
        {Hex("FB 01"), Hex("FF FE 01")},  // WILL ECHO: DONT
        {Hex("FE 01"), {}},               // DONT ECHO: never had it
        {Hex("FD 00"), {}},               // DO BINARY
        {Hex("FB 00"), {}},               // WILL BINARY
        {Hex("FD 2C"), settings},         // DO COM-PORT-OPTION
        {Hex("FD 03"), {}},               // asked again: already so, no answer, no loop
    };
    for (const auto& [command, answer] : steps) {
        EXPECT_EQ(client.OnOption(command[0], command[1]), answer)
            << ::testing::PrintToString(command);
        EXPECT_FALSE(client.Ready());
    }
    for (const char* confirmation : {"2C 65 00 01 C2 00", "2C 66 08", "2C 67 01"}) {
        client.OnSubnegotiation(Hex(confirmation));
        EXPECT_FALSE(client.Ready()) << confirmation;
    }
    client.OnSubnegotiation(Hex("2C 6B 00"));  // a modem-state notice confirms nothing
    EXPECT_FALSE(client.Ready());
    client.OnSubnegotiation(Hex("2C 68 01"));
    EXPECT_TRUE(client.Ready());
    EXPECT_FALSE(client.Refused());

    // The trace hears both sides, in order, with the values.
    const std::vector<std::string> notes = client.TakeNotes();
    const std::vector<std::string> expected = {
        "telnet > WILL BINARY",
        "telnet > WILL SUPPRESS-GO-AHEAD",
        "telnet > WILL COM-PORT-OPTION",
        "telnet > DO BINARY",
        "telnet > DO SUPPRESS-GO-AHEAD",
        "telnet < WILL SUPPRESS-GO-AHEAD",
        "telnet < DO SUPPRESS-GO-AHEAD",
        "telnet < WILL ECHO",
        "telnet > DONT ECHO",
        "telnet < DONT ECHO",
        "telnet < DO BINARY",
        "telnet < WILL BINARY",
        "telnet < DO COM-PORT-OPTION",
        "telnet > SET-BAUDRATE 115200",
        "telnet > SET-DATASIZE 8",
        "telnet > SET-PARITY 1",
        "telnet > SET-STOPSIZE 1",
        "telnet > SET-CONTROL 1",
        "telnet < DO SUPPRESS-GO-AHEAD",
        "telnet < SET-BAUDRATE 115200",
        "telnet < SET-DATASIZE 8",
        "telnet < SET-PARITY 1",
        "telnet < COM-PORT-OPTION command 107",
        "telnet < SET-STOPSIZE 1",
    };
    EXPECT_EQ(notes, expected);
    EXPECT_TRUE(client.TakeNotes().empty());
}

TEST(ComPortClient, AServerThatRefusesTheOptionCannotSetTheLine) {
    ComPortClient client(InstrumentLine(BaudRate::Bps9600));
    client.Opening();
    EXPECT_TRUE(client.OnOption(telnet::kDont, telnet::kComPort).empty());
    EXPECT_TRUE(client.Refused());
    EXPECT_FALSE(client.Ready());
    // The server's own wish to set our line is refused, the option being the client's.
    ComPortClient other(InstrumentLine(BaudRate::Bps9600));
    EXPECT_EQ(other.OnOption(telnet::kWill, telnet::kComPort), Hex("FF FE 2C"));
}

TEST(ComPortClient, ThePurgeEmptiesBothQueuesAndIsNotTraced) {
    EXPECT_EQ(ComPortClient::Purge(), Hex("FF FA 2C 0C 03 FF F0"));
    ComPortClient client(InstrumentLine(BaudRate::Bps9600));
    client.OnSubnegotiation(Hex("2C 70 03"));
    EXPECT_TRUE(client.TakeNotes().empty());
}

TEST(ComPortClient, LineSettingsAsRfc2217CountsThem) {
    LineSettings line{BaudRate::Bps2400, DataBits::Seven, Parity::Even, StopBits::Two};
    ComPortClient client(line);
    client.Opening();
    const Bytes sent = client.OnOption(telnet::kDo, telnet::kComPort);
    EXPECT_EQ(sent, Concat({Hex("FF FA 2C 01 00 00 09 60 FF F0"), Hex("FF FA 2C 02 07 FF F0"),
                            Hex("FF FA 2C 03 03 FF F0"), Hex("FF FA 2C 04 02 FF F0"),
                            Hex("FF FA 2C 05 01 FF F0")}));
}

}  // namespace
}  // namespace brandwick

// The window on a network port: a port-folder file COM<n>.url names ser2net's RFC 2217 port in
// front of the simulated instrument, and the work page opens, polls and writes through it as
// through any COM port.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <fstream>
#include <string>

#include "serial/serial_port.h"
#include "support/ser2net_process.h"
#include "window_fixture.h"

namespace brandwick::testing {
namespace {

class NetworkWindowTest : public WindowTest {};

TEST_F(NetworkWindowTest, AUrlFileIsAPortTheWorkPagePollsAndWritesThrough) {
    // Without ser2net the test fails, not skips, and says how to get it.
    ASSERT_TRUE(Ser2netProcess::Installed()) << "make deps installs ser2net";
    SimInstrument sim({"--start=boot", "--save-flash=" + FlashPath()});
    ASSERT_TRUE(sim.Start());
    // Takes what follows the first space. Without a space, find() gives npos, and npos + 1 wraps
    // to 0, so the whole line is used.
    const std::string device = sim.ComLine().substr(sim.ComLine().find(' ') + 1);
    Ser2netProcess server;
    ASSERT_TRUE(server.Start(folder_.Path(), {device})) << ReadFile(server.log).size();
    const std::string url = server.entries[0].Rfc2217Url();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // window starts.
    std::ofstream(folder_.PortFolder() + "/COM12.url") << url << "\n";

    tracePath_ = folder_.Path() + "/trace.txt";
    // Port 12 matches the file name COM12.url.
    Configure(12, 9600, false, false);
    StartWindow();
    ASSERT_TRUE(PortsSettled());
    EXPECT_EQ(Caption(Control::PortNumber), "12");
    EXPECT_EQ(Caption(Control::PortState), "открыт");
    EXPECT_EQ(App().Stack().Port().DevicePath(), url);

    const std::vector<uint8_t> image = TestImage(2000);
    LoadImage(image);
    ASSERT_TRUE(PollIntoBootloader());
    ASSERT_TRUE(WaitFor([&] { return Find<QPushButton>("WriteProg")->isEnabled(); }));
    RunWrite();
    // The window and the instrument are stopped before the flash, the trace and the history are
    // read.
    StopWindow();
    sim.Stop();
    const std::vector<uint8_t> flash = ReadFileBytes(FlashPath());
    // std::equal below reads image.size() bytes from the flash, so a shorter file must end the
    // test first.
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

    std::ifstream file(tracePath_);
    const std::string trace((std::istreambuf_iterator<char>(file)), {});
    // Shows that the far end agreed to the telnet option that carries serial port settings.
    EXPECT_NE(trace.find("* | | telnet < DO COM-PORT-OPTION\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("* | | port opened COM12 " + url + "\n"), std::string::npos) << trace;
    std::ifstream history(folder_.Path() + "/state/brandwick/writes.jsonl");
    const std::string line((std::istreambuf_iterator<char>(history)), {});
    // The history must hold the port's name and, right after it, the URL as its device.
    EXPECT_NE(line.find("\"port\":\"COM12\",\"device\":\"" + url + "\""), std::string::npos)
        << line;
}

}  // namespace
}  // namespace brandwick::testing

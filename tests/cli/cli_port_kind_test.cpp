// brandwick-cli given something that is no serial port: it refuses with exit 3 and leaves the
// thing as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_support.h"
#include "serial/unique_fd.h"
#include "support/temp_dir.h"

namespace brandwick::testing {
namespace {

TEST(CliPortKind, AFileAFifoOrADeviceThatIsNoTerminalIsNoPort) {
    TempDir dir;
    const std::string file = dir / "some.txt";
    const std::string text = "notes that must survive\n";
    { std::ofstream(file, std::ios::binary) << text; }
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading, so that whatever is written into it stays there to be seen.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    for (const std::string& port : {file, fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(port);
        const CliResult r =
            RunCli(dir.Path().string(), {"poll", "--port", port, "--timeout-ms", "300"});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("Порт " + port + " не является последовательным портом"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(ReadText(file), text);
    char byte = 0;
    // No writer left and nothing in it: end of file.
    EXPECT_EQ(::read(reader.Get(), &byte, 1), 0) << "a byte reached the FIFO";
}

}  // namespace
}  // namespace brandwick::testing

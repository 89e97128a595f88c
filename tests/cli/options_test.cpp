// The instrument commands' option rules without a process: what each spelling sets, and the
// usage error every wrong one gets.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "port_choice.h"
#include "text/texts.h"

namespace brandwick::testing {
namespace {

using cli::Arguments;
using cli::Options;
using cli::ParseOptions;

// Feeds ParseOptions argument lists in two tables, one of accepted spellings and one of refused
// ones. An accepted row must return no problem and then passes the filled Options to its own
// check; a refused row must return exactly the expected text. Both loops start each row with a
// fresh Options, so nothing set by one row reaches the next. The port from the environment is a
// plain parameter here, so the tests never touch the real environment.
struct Accepted {
    const char* what;
    std::string command;
    Arguments args;
    // Null stands for no port set in the environment.
    const char* environmentPort;
    std::function<void(const Options&)> check;
};

TEST(CliOptionRules, SpellingsSetTheirOptions) {
    const Accepted cases[] = {
        {"defaults",
         "poll",
         {},
         nullptr,
         [](const Options& o) {
             EXPECT_FALSE(o.portGiven);
             // With no arguments at all the poll still has one address to ask, 1.
             EXPECT_EQ(o.addresses, std::vector<uint32_t>{1});
             EXPECT_EQ(o.baud, 9600u);
             EXPECT_EQ(o.timeoutMs, 8000);
             EXPECT_EQ(o.entryWaitMs, 1000);
             EXPECT_FALSE(o.bySerial);
         }},
        {"short forms and an address list",
         "poll",
         {"-p", "COM3", "-a", "1,3,7-9", "-v"},
         nullptr,
         [](const Options& o) {
             EXPECT_EQ(o.ports, std::vector<std::string>{"COM3"});
             EXPECT_EQ(o.port, "COM3");
             // The range 7-9 is expanded in place and includes both ends, so 1,3,7-9 gives five
             // addresses in the order given.
             EXPECT_EQ(o.addresses, (std::vector<uint32_t>{1, 3, 7, 8, 9}));
             EXPECT_TRUE(o.verbose);
         }},
        {"inline values and a list of ports",
         "poll",
         {"--port=COM3,/dev/ttyUSB2", "--baud=19200", "--timeout-ms=300", "--entry-wait-ms=50"},
         nullptr,
         [](const Options& o) {
             EXPECT_EQ(o.ports, (std::vector<std::string>{"COM3", "/dev/ttyUSB2"}));
             // With several ports, port holds the first of the list and ports holds them all.
             EXPECT_EQ(o.port, "COM3");
             EXPECT_EQ(o.baud, 19200u);
             EXPECT_EQ(o.timeoutMs, 300);
             EXPECT_EQ(o.entryWaitMs, 50);
         }},
        {"serial number",
         "poll",
         {"-s", "16777215", "-q", "--json"},
         nullptr,
         [](const Options& o) {
             EXPECT_TRUE(o.bySerial);
             // A serial number travels in the same addresses list, and bySerial tells which kind
             // it is. 16777215 is 2^24 - 1, the largest value accepted; the refused table tries
             // the next one.
             EXPECT_EQ(o.addresses, std::vector<uint32_t>{16'777'215});
             EXPECT_TRUE(o.quiet);
             EXPECT_TRUE(o.json);
         }},
        {"write options, the file anywhere",
         "write",
         {"--start-app", "fw.hex", "--confirm-chunks", "--retries", "0", "--log", "h.jsonl",
          "--trace=-"},
         nullptr,
         [](const Options& o) {
             // The file is the one argument that is neither an option nor an option's value: the 0
             // after --retries and the h.jsonl after --log are consumed by their options and are
             // not taken for a second file.
             EXPECT_EQ(o.file, "fw.hex");
             EXPECT_TRUE(o.startApplication);
             EXPECT_TRUE(o.confirmChunks);
             EXPECT_EQ(o.retries, 0u);
             EXPECT_EQ(o.log, "h.jsonl");
             EXPECT_EQ(o.trace, "-");
         }},
        {"switch target",
         "switch",
         {"boot"},
         nullptr,
         [](const Options& o) { EXPECT_EQ(o.target, "boot"); }},
        {"the workplace's port",
         "poll",
         {},
         "COM5",
         [](const Options& o) {
             // A port from the environment counts as given, just as one from the command line
             // does; portGiven stays false only in the defaults row, where neither is there.
             EXPECT_TRUE(o.portGiven);
             EXPECT_EQ(o.port, "COM5");
         }},
        {"a given port wins over the workplace's",
         "poll",
         {"-p", "COM3"},
         "COM5",
         [](const Options& o) { EXPECT_EQ(o.ports, std::vector<std::string>{"COM3"}); }},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        const std::optional<std::string> problem =
            ParseOptions(c.command, c.args, c.environmentPort, o);
        // The message is built only when the assertion fails, so *problem is read only when it
        // holds a text. A refusal ends the test here, before check could look at half-filled
        // options.
        ASSERT_FALSE(problem.has_value()) << *problem;
        EXPECT_EQ(o.command, c.command);
        c.check(o);
    }
}

// One spelling that must be refused, with the exact text of its usage error.
struct Refused {
    std::string command;
    Arguments args;
    const char* environmentPort;
    std::string problem;
};

// Short and long forms count as one option, and the error names the long form: -p followed by
// --port is reported as --port given twice.
TEST(CliOptionRules, EachWrongSpellingHasItsUsageError) {
    using namespace texts;
    // Several rows sit just past an accepted value: serial 16777216, a reversed range 5-3, a
    // trailing comma in the address list. In 2-4,3 the range already yields 3, so the repeat is
    // reported for address 3. Inline values belong to long options that take one, so --json=1 and
    // -p=COM3 are unknown as a whole. Write options are unknown to poll, and a bad port from the
    // environment is reported with the variable's name in front.
    const Refused cases[] = {
        {"poll", {"-p", "COM3", "--port", "COM4"}, nullptr, OptionGivenTwiceText("--port")},
        {"poll", {"-a", "1", "--address=2"}, nullptr, OptionGivenTwiceText("--address")},
        {"poll", {"-a", "1,1"}, nullptr, AddressGivenTwiceText(1)},
        {"poll", {"-a", "2-4,3"}, nullptr, AddressGivenTwiceText(3)},
        {"poll", {"-a", "5-3"}, nullptr, kAddressNeedsNumber},
        {"poll", {"-a", "160"}, nullptr, kAddressNeedsNumber},
        {"poll", {"-a", "0"}, nullptr, kAddressNeedsNumber},
        {"poll", {"-a", "1,"}, nullptr, kAddressNeedsNumber},
        {"poll", {"-a"}, nullptr, kAddressNeedsNumber},
        {"poll", {"-a", "1", "-s", "5"}, nullptr, kAddressOrSerial},
        {"poll", {"-s", "0"}, nullptr, kSerialNeedsNumber},
        {"poll", {"-s", "16777216"}, nullptr, kSerialNeedsNumber},
        {"poll", {"-b", "12345"}, nullptr, BaudNeedsSpeedText(cli::ListedSpeedsText())},
        {"poll", {"-t", "0"}, nullptr, kTimeoutNeedsNumber},
        {"poll", {"-t"}, nullptr, kTimeoutNeedsNumber},
        {"poll", {"-t", "-5"}, nullptr, kTimeoutNeedsNumber},
        {"poll", {"--entry-wait-ms=600001"}, nullptr, kEntryWaitNeedsNumber},
        {"poll", {"--json=1"}, nullptr, UnknownOptionText("--json=1")},
        {"poll", {"-x"}, nullptr, UnknownOptionText("-x")},
        {"poll", {"-p=COM3"}, nullptr, UnknownOptionText("-p=COM3")},
        {"poll", {"--start-app"}, nullptr, UnknownOptionText("--start-app")},
        {"poll", {"--retries", "1"}, nullptr, UnknownOptionText("--retries")},
        {"poll", {"extra"}, nullptr, ExtraArgumentText("extra")},
        {"poll", {"-v", "-q"}, nullptr, kVerboseOrQuiet},
        {"poll", {"--port"}, nullptr, kPortNeedsName},
        {"poll", {"--port="}, nullptr, cli::PortNameProblem("")},
        {"poll", {"-p", "COM3,COM3"}, nullptr, PortGivenTwiceText("COM3")},
        {"poll", {"-p", "COM3,COM4", "--trace", "-"}, nullptr, kTraceOnePortOnly},
        {"poll", {"--trace="}, nullptr, kTraceNeedsFile},
        {"poll", {}, "COM0", "BRANDWICK_PORT: " + cli::PortNameProblem("COM0")},
        {"write", {}, nullptr, kFileMissing},
        {"write", {"a.hex", "b.hex"}, nullptr, ExtraArgumentText("b.hex")},
        {"write", {"a.hex", "--log="}, nullptr, kLogNeedsFile},
        {"write", {"a.hex", "--retries", "1001"}, nullptr, kRetriesNeedsNumber},
        {"switch", {}, nullptr, kSwitchNeedsTarget},
        {"switch", {"sideways"}, nullptr, kSwitchNeedsTarget},
    };
    for (const Refused& c : cases) {
        // The row is named by the command line as a user would type it, since these rows carry no
        // description of their own.
        std::string spelled = c.command;
        for (const std::string& a : c.args)
            spelled += " " + a;
        SCOPED_TRACE(spelled);
        Options o;
        // An empty optional never equals a string, so a spelling that is wrongly accepted fails
        // here too.
        EXPECT_EQ(ParseOptions(c.command, c.args, c.environmentPort, o), c.problem);
    }
}

}  // namespace
}  // namespace brandwick::testing

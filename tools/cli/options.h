#pragma once
// The instrument commands' options (poll, write, switch): the arguments as flashing tools take
// them (short forms, --opt=value, address lists, a list of ports) parsed into one value, and
// the usage errors, in Russian, for what does not fit. No I/O: the port from the environment
// is handed in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "exchange/instrument_session.h"

namespace brandwick::cli {

struct Options {
    std::string command;
    std::string port;                // as given (the first of a list)
    std::vector<std::string> ports;  // --port COM3,COM5,/dev/ttyUSB2: one run per port
    bool portGiven = false;          // otherwise automatic detection picks the port
    std::vector<uint32_t> addresses{1};
    bool bySerial = false;
    uint32_t baud = 9600;
    int timeoutMs = 8000;
    int entryWaitMs = 1000;  // the bootloader is asked again this soon after 0x70
    bool json = false;
    bool verbose = false;  // what the instrument answered at each step, on standard error
    bool quiet = false;    // only the result and errors
    std::string trace;     // "" none, "-" standard error
    bool startApplication = false;
    bool confirmChunks = false;  // write: a bootloader poll confirms every chunk
    uint32_t retries = InstrumentSession::kWriteRetries;  // write: misses tolerated
    std::string file;                                     // write
    std::string target;                                   // switch: app|boot
    bool force = false;  // switch: start an application whose last write did not end
    std::string log;     // write: the history file; "" the default one
};

// Parses the arguments of `command` ("poll", "write" or "switch") into `o`; what is wrong with
// them, if anything. `environmentPort` is BRANDWICK_PORT (nullptr: unset), the port of the
// workplace when none is given.
std::optional<std::string> ParseOptions(const std::string& command, const Arguments& args,
                                        const char* environmentPort, Options& o);

// "1,3,7-9" -> 1 3 7 8 9, in the order given. "" when taken, otherwise why not: an address
// given twice would write that instrument twice.
std::string ParseAddressList(const std::string& text, std::vector<uint32_t>& out);

}  // namespace brandwick::cli

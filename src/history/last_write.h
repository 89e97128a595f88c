#pragma once
// The last write to one instrument as the history tells it: a later poll must know whether the
// flash it left behind is whole before it advises starting the application.
#include <cstdint>
#include <optional>
#include <string>

#include "history/history_reader.h"

namespace brandwick::history {

// An instrument as the history names it: its port (or the port's device) and its address, or
// its serial number.
struct InstrumentKey {
    std::string port;
    std::string device;
    bool bySerial = false;
    uint32_t address = 0;
};

struct LastWrite {
    std::string time;    // as the line holds it (UTC)
    std::string file;    // the firmware file that was being written
    std::string result;  // "done", "cancelled", "link lost", "refused", "no reply"
    bool Complete() const { return result == "done"; }
};

// The newest entry for that instrument, or nullopt when there is none (or the source cannot be
// read: `error` then holds the system's number). Damaged lines are passed over.
std::optional<LastWrite> LastWriteTo(HistorySource& source, const InstrumentKey& key, int& error);

// The same, read from the history file at path; a missing, unreadable or irregular file is no
// history at all.
std::optional<LastWrite> LastWriteTo(const std::string& path, const InstrumentKey& key);

}  // namespace brandwick::history

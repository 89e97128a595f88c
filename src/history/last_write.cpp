/*
 * Finds the latest history line of one instrument by scanning the whole history and keeping the
 * newest match. The path overload opens the file and hands it to the source overload, which tests
 * the parsed fields of the entries it receives and copies out three texts.
 */
#include "history/last_write.h"

#include <memory>

namespace brandwick::history {

namespace {

// The pointer reaches into the map and holds only while the fields live; a member of another kind
// counts as absent.
const std::string* TextOf(const JsonObject& fields, const char* key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->second.kind == JsonMember::Kind::String ? &it->second.text
                                                                             : nullptr;
}

bool SameInstrument(const JsonObject& fields, const InstrumentKey& key) {
    const std::string* port = TextOf(fields, "port");
    const std::string* device = TextOf(fields, "device");
    // Either name is enough. An empty device in the line never matches, so lines without one are
    // not taken for each other.
    const bool samePort = (port != nullptr && *port == key.port) ||
                          (device != nullptr && !device->empty() && *device == key.device);
    if (!samePort)
        return false;
    // Serial 5 and address 5 are different instruments, so only the member of the key's kind is
    // compared. A double holds every uint32_t exactly.
    const auto number = fields.find(key.bySerial ? "serial" : "address");
    return number != fields.end() && number->second.kind == JsonMember::Kind::Number &&
           number->second.number == static_cast<double>(key.address);
}

}  // namespace

std::optional<LastWrite> LastWriteTo(HistorySource& source, const InstrumentKey& key, int& error) {
    std::optional<LastWrite> last;
    HistoryCounts counts;
    const bool read = ReadHistory(
        source, 0,
        [&](const HistoryEntry& e) {
            if (!SameInstrument(e.fields, key))
                return true;
            LastWrite w;
            if (const std::string* t = TextOf(e.fields, "time"))
                w.time = *t;
            if (const std::string* f = TextOf(e.fields, "file"))
                w.file = *f;
            if (const std::string* r = TextOf(e.fields, "result"))
                w.result = *r;
            // Each later match replaces the earlier one whole, so no text of an older write
            // lingers.
            last = std::move(w);
            return true;
        },
        counts, error);
    // A failed read drops a match already found, since a newer one may lie beyond the failure.
    return read ? last : std::nullopt;
}

std::optional<LastWrite> LastWriteTo(const std::string& path, const InstrumentKey& key) {
    if (path.empty())
        return std::nullopt;
    HistoryOpen opened = HistoryOpen::Failed;
    int error = 0;
    const std::unique_ptr<HistorySource> file = OpenHistoryFile(path, opened, error);
    if (!file)
        return std::nullopt;
    return LastWriteTo(*file, key, error);
}

}  // namespace brandwick::history

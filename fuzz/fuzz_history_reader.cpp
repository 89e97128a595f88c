// libs: brandwick_history
// The write history read back from arbitrary bytes. A byte 0x01 followed by n and c stands for
// n KiB of c, so that short inputs make lines past the longest one and pieces past the reader's.
// Checks: every entry written out is valid UTF-8 and no longer than the longest line, and reads
// back as the same entry; the counts match what was handed over; and the newest N found from
// the end are the last N of the whole read, for several N.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "history/history_reader.h"

namespace {

using namespace brandwick::history;

// Enough for lines past the longest and several of the reader's pieces.
constexpr size_t kMaxBytes = 512u << 10;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

class MemorySource final : public HistorySource {
  public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    long long ReadAt(char* buffer, size_t count, uint64_t offset, int&) override {
        Check(offset <= bytes_.size());
        const size_t n = std::min<size_t>(count, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return static_cast<long long>(n);
    }

  private:
    const std::string& bytes_;
};

// Unicode's table of well-formed UTF-8, written out here apart from the library's.
bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = [&s](size_t k) { return static_cast<uint8_t>(s[k]); };
        const uint8_t c = b(i);
        size_t n = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        if (b(i + 1) < lo || b(i + 1) > hi)
            return false;
        for (size_t k = 2; k <= n; ++k)
            if (b(i + k) < 0x80 || b(i + k) > 0xBF)
                return false;
        i += n + 1;
    }
    return true;
}

bool SameFields(const JsonObject& a, const JsonObject& b) {
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.kind != j->second.kind ||
            i->second.text != j->second.text || i->second.number != j->second.number)
            return false;
    }
    return true;
}

std::string Expand(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && out.size() < kMaxBytes; ++i) {
        if (data[i] == 0x01 && i + 2 < size) {
            out.append(std::min<size_t>(size_t{data[i + 1]} * 1024, kMaxBytes - out.size()),
                       static_cast<char>(data[i + 2]));
            i += 2;
        } else {
            out += static_cast<char>(data[i]);
        }
    }
    return out;
}

std::vector<std::string> ReadAll(HistorySource& source, uint64_t from, HistoryCounts& counts) {
    std::vector<std::string> lines;
    int error = 0;
    Check(ReadHistory(
        source, from,
        [&lines](const HistoryEntry& e) {
            Check(ValidUtf8(e.json));
            Check(e.json.size() <= 6 * kLongestLine);  // at most \ufffd for each byte
            const std::optional<HistoryEntry> again = ParseHistoryLine(e.json);
            Check(again.has_value());
            Check(again->json == e.json);
            Check(SameFields(again->fields, e.fields));
            lines.push_back(e.json);
            return true;
        },
        counts, error));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = Expand(data, size);
    MemorySource source(bytes);
    HistoryCounts counts;
    const std::vector<std::string> all = ReadAll(source, 0, counts);
    Check(counts.entries == all.size());

    const size_t picks[] = {1, 2, 3, all.size(), all.size() + 1, size % 7 + 1};
    for (const size_t n : picks) {
        if (n == 0)
            continue;
        uint64_t start = 0;
        int error = 0;
        Check(StartOfLastEntries(source, n, start, error));
        Check(start <= bytes.size());
        HistoryCounts newest;
        const std::vector<std::string> last = ReadAll(source, start, newest);
        const size_t shown = std::min(n, all.size());
        Check(last.size() == shown);
        Check(std::equal(last.begin(), last.end(), all.end() - static_cast<long>(shown)));
        Check(newest.damaged <= counts.damaged);
    }
    return 0;
}

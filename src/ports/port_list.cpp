/*
 * Keeps a fixed-capacity list of numbered ports and settles which text stands for a port or its
 * device. Entries are appended as they come, and a separate step puts them in order of number. The
 * text functions keep no state and match descriptions without regard to letter case.
 */
#include "ports/port_list.h"

#include <utility>

#include "ports/port_text.h"

namespace brandwick {

void PortList::Clear() {
    count = 0;
    // Resets the unused slots too, so that no name from an earlier filling stays behind.
    for (auto& e : entries)
        e = PortListEntry{};
}

bool PortList::Add(int32_t number, std::string name) {
    if (count >= MaxListedPorts)
        return false;
    entries[static_cast<size_t>(count)] = PortListEntry{number, std::move(name)};
    ++count;
    return true;
}

void SortPortList(PortList& list) {
    if (list.count <= 1)
        return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int32_t i = 0; i + 1 < list.count; ++i) {
            auto& a = list.entries[static_cast<size_t>(i)];
            auto& b = list.entries[static_cast<size_t>(i + 1)];
            // Strictly greater: if equal numbers were swapped as well, two equal neighbours would
            // keep setting swapped and the loop would not end.
            if (a.number > b.number) {
                std::swap(a, b);
                swapped = true;
            }
        }
    }
}

std::string PortNameFromFriendlyName(std::string_view friendlyName) {
    const std::string upper = UpperCaseText(friendlyName);
    std::string_view copy = upper;
    if (const size_t close = copy.rfind(')'); close != std::string_view::npos)
        copy = copy.substr(0, close);
    if (const size_t open = copy.rfind('('); open != std::string_view::npos)
        return std::string(copy.substr(open + 1));
    // Returns the uncut text: "abc) d" gives "ABC) D", although copy was cut to "ABC".
    return upper;
}

bool IsRecognisedBridge(std::string_view friendlyName) {
    const std::string lower = LowerCaseAscii(friendlyName);
    return lower.find(LowerCaseAscii(MakerBridgeDescription)) != std::string::npos ||
           lower.find(LowerCaseAscii(Cp210xBridgeDescription)) != std::string::npos;
}

std::string UsbProductDescription(const std::optional<std::string>& product, bool cp210xDriver) {
    if (!cp210xDriver)
        return product.value_or("");
    const bool namesMakerBridge =
        product &&
        LowerCaseAscii(*product).find(LowerCaseAscii(MakerBridgeDescription)) != std::string::npos;
    return namesMakerBridge ? *product : std::string(Cp210xBridgeDescription);
}

}  // namespace brandwick

#include "ports/port_facts.h"

namespace brandwick {

std::vector<PresentPort> PresentComPorts(const ComRoots&) {
    return {};
}

std::string PortDescription(const PresentPort&, const ComRoots&) {
    return {};
}

}  // namespace brandwick

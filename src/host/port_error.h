#ifndef QXB_HOST_PORT_ERROR_H
#define QXB_HOST_PORT_ERROR_H

#include <stdexcept>
#include <string>

namespace qxb::host {

// A port that fails in the middle of a run (a server that went away). The player has no
// way to hear of it, so the run is ended: a pass must never be reported over a dead link.
class PortError : public std::runtime_error {
public:
    explicit PortError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace qxb::host

#endif

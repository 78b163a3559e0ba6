#ifndef QXB_PORT_PORT_FAULT_H
#define QXB_PORT_PORT_FAULT_H

#include <string>

namespace qxb::host {

// A port that fails in the middle of a run (a server that went away). The first fault is
// kept; the port then stops driving, the player's byte source ends and the program
// reports the fault: a pass is never reported over a dead link.
class PortFault {
public:
    void latch(std::string message)
    {
        if (!latched_) {
            latched_ = true;
            message_ = std::move(message);
        }
    }
    bool latched() const { return latched_; }
    const std::string &message() const { return message_; }

private:
    bool latched_ = false;
    std::string message_;
};

}  // namespace qxb::host

#endif

// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_PORT_FAULT_H
#define QXB_PORT_PORT_FAULT_H

#include <functional>
#include <string>

namespace qxb::port {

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
            if (on_latch_)
                on_latch_();
        }
    }
    // Called once, when the fault is latched (the port's owner of the fast path).
    void on_latch(std::function<void()> hook) { on_latch_ = std::move(hook); }
    bool latched() const { return latched_; }
    const std::string &message() const { return message_; }

private:
    bool latched_ = false;
    std::string message_;
    std::function<void()> on_latch_;
};

}  // namespace qxb::port

#endif

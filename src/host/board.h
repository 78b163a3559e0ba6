#ifndef QXB_HOST_BOARD_H
#define QXB_HOST_BOARD_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/bus.h"
#include "host/clock.h"
#include "host/options.h"
#include "host/pin_monitor.h"

namespace qxb::host {

// One port, opened from the extension options: the bus, its time and the watched lines.
class Board {
public:
    virtual ~Board() = default;
    virtual Bus &bus() = 0;
    virtual Clock &clock() = 0;
    virtual const PinMonitor &monitor() const = 0;
    // The identity the board check reads, or none where it cannot be read.
    virtual std::optional<uint32_t> machine_id() const = 0;
    // Ends the run: the trace gets its last time. Returns false with a message on a fault.
    virtual bool finish(std::string &error) = 0;
};

struct BoardOpen {
    std::unique_ptr<Board> board;
    std::string error;
};

BoardOpen open_board(const HostOptions &options);

}  // namespace qxb::host

#endif

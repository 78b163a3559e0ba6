#ifndef QXB_PORT_REMOTE_BITBANG_H
#define QXB_PORT_REMOTE_BITBANG_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port/clock.h"
#include "port/port_fault.h"
#include "sim/jtag_lines.h"

namespace qxb::host {

// The JTAG lines of a remote_bitbang server over TCP. Writes are queued and sent when a
// reply is needed, before a wait, when the queue is full and at the end; writes that
// change nothing are dropped by the controller before they get here.
class RemoteBitbang final : public JtagLines {
public:
    // "HOST:PORT"; the error names the server and the fault. A fault later on is latched
    // in `fault`; from then on nothing is sent and TDO reads 1.
    static std::unique_ptr<RemoteBitbang> connect(const std::string &address, PortFault &fault, std::string &error);
    ~RemoteBitbang() override;
    RemoteBitbang(const RemoteBitbang &) = delete;
    RemoteBitbang &operator=(const RemoteBitbang &) = delete;

    void drive(bool tck, bool tms, bool tdi) override;
    // Asks the server for TDO; a reply other than 0 or 1 is a fault.
    bool tdo() override;
    // Tells the server that the session ends.
    void close() override;

    void flush();

private:
    RemoteBitbang(int socket, std::string address, PortFault &fault);
    void fail(const std::string &what);
    void queue(char command);
    void send_all(const char *data, size_t size);

    int socket_;
    std::string address_;
    PortFault &fault_;
    char queue_[4096];
    size_t queued_ = 0;
    bool quit_sent_ = false;
};

// Real time, with the queue sent before every wait so the wait happens at the pins.
class FlushingClock final : public Clock {
public:
    explicit FlushingClock(RemoteBitbang &lines) : lines_(lines) {}
    uint64_t now_ns() const override { return clock_.now_ns(); }
    void wait_us(uint32_t us) override
    {
        lines_.flush();
        clock_.wait_us(us);
    }

private:
    RemoteBitbang &lines_;
    RealClock clock_;
};

}  // namespace qxb::host

#endif

#include "port/port.h"

namespace qxb::host {

Port::Port(PortSetup setup)
    : machine_id_(setup.machine_id), access_ns_(setup.access_ns), trace_(std::move(setup.trace))
{
}

Port::~Port() = default;

void Port::attach(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock, std::unique_ptr<JtagLines> lines)
{
    lines_ = std::move(lines);
    bus_ = std::move(bus);
    emulated_ = dynamic_cast<EmulatedGpio *>(bus_.get());
    clock_ = std::move(clock);
}

void Port::wait_us(uint32_t us)
{
    if (!fault_.latched())
        clock_->wait_us(us);
}

void Port::trace_outputs()
{
    tdo_ = bus().tdo_level().value_or(tdo_);
    record();
}

void Port::observe_input(uint32_t value)
{
    const bool tdo = bus().tdo_level().value_or((value & gpio_mask(GPIO_PIN_TDO)) != 0);
    if (tdo == tdo_)
        return;
    tdo_ = tdo;
    record();
}

void Port::record()
{
    trace_->record(now_ns(), (levels_ & kJtagTckBit) != 0, (levels_ & kJtagTmsBit) != 0, (levels_ & kJtagTdiBit) != 0,
                   tdo_);
}

bool Port::finish(std::string &error)
{
    if (!fault_.latched())
        bus_->close();
    bool ok = true;
    if (trace_ && !trace_->finish(now_ns())) {
        error = trace_->error();
        ok = false;
    }
    if (fault_.latched()) {
        error = fault_.message();
        ok = false;
    }
    return ok;
}

}  // namespace qxb::host

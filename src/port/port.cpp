#include "port/port.h"

#include <string>

namespace qxb::host {

namespace {
uint64_t port_access_limit = 0;
}  // namespace

void set_port_access_limit(uint64_t accesses) { port_access_limit = accesses; }

Port::Port(PortSetup setup)
    : machine_id_(setup.machine_id),
      access_ns_(setup.access_ns),
      trace_(std::move(setup.trace)),
      run_limit_(port_access_limit),
      watch_reads_(trace_.has_value())
{
    if (run_limit_ != 0)
        access_limit_ = run_limit_ - 1;
}

Port::~Port() = default;

void Port::attach(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock, std::unique_ptr<JtagLines> lines)
{
    lines_ = std::move(lines);
    bus_ = std::move(bus);
    clock_ = std::move(clock);
    count_time_left();
}

void Port::wait_us(uint32_t us)
{
    if (fault_.latched())
        return;
    if (uint64_t{us} * 1000u > UINT64_MAX - now_ns()) {
        out_of_time();
        return;
    }
    clock_->wait_us(us);
    count_time_left();
}

void Port::count_time_left()
{
    if (access_ns_ != 0)
        time_limit_ = (UINT64_MAX - clock_->now_ns()) / access_ns_;
    access_limit_ = time_limit_;
    if (run_limit_ != 0 && run_limit_ - 1 < access_limit_)
        access_limit_ = run_limit_ - 1;
}

void Port::out_of_accesses()
{
    if (run_limit_ != 0 && accesses_ >= run_limit_)
        fault_.latch("port: the run reached its limit of " + std::to_string(run_limit_) + " register accesses");
    else
        out_of_time();
}

void Port::out_of_time()
{
    fault_.latch("port virtual: the run's virtual time passes 2^64 ns");
}

void Port::observe_write(uint32_t offset, uint32_t value)
{
    switch (offset / 4) {
    case GPIO_OR / 4:
        jtag_out_ = value;
        break;
    case GPIO_TCR / 4:
        jtag_tcr_ = value;
        break;
    case GPIO_OSRH / 4:
        jtag_osrh_ = value;
        break;
    default:
        return;
    }
    const JtagLevels next = jtag_output_levels(jtag_out_, jtag_tcr_, jtag_osrh_);
    if (next.tck == levels_.tck && next.tms == levels_.tms && next.tdi == levels_.tdi)
        return;
    if (next.tck && !levels_.tck)
        ++tck_pulses_;
    levels_.tck = next.tck;
    levels_.tms = next.tms;
    levels_.tdi = next.tdi;
    if (trace_) {
        levels_.tdo = bus_->tdo_level().value_or(levels_.tdo);
        record();
    }
}

void Port::keep_tdo_samples(size_t count)
{
    tdo_samples_.assign(count, true);
    tdo_next_ = 0;
    tdo_taken_ = 0;
    watch_reads_ = trace_.has_value() || count > 0;
}

std::string Port::last_tdo_samples(size_t count) const
{
    const size_t size = tdo_samples_.size();
    if (count > size)
        count = size;
    if (count > tdo_taken_)
        count = static_cast<size_t>(tdo_taken_);
    std::string samples;
    for (size_t k = 0; k < count; ++k)
        samples += tdo_samples_[(tdo_next_ + size - count + k) % size] ? '1' : '0';
    return samples;
}

void Port::observe_read(uint32_t offset, uint32_t value)
{
    if (offset / 4 != GPIO_IR / 4)
        return;
    if (!tdo_samples_.empty()) {
        // Exactly what the driver hands the player.
        tdo_samples_[tdo_next_] = (value & gpio_mask(GPIO_PIN_TDO)) != 0;
        tdo_next_ = (tdo_next_ + 1) % tdo_samples_.size();
        ++tdo_taken_;
    }
    if (!trace_)
        return;
    const bool tdo = bus_->tdo_level().value_or((value & gpio_mask(GPIO_PIN_TDO)) != 0);
    if (tdo == levels_.tdo)
        return;
    levels_.tdo = tdo;
    record();
}

void Port::record() { trace_->record(now_ns(), levels_.tck, levels_.tms, levels_.tdi, levels_.tdo); }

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

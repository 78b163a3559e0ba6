// SPDX-License-Identifier: Apache-2.0
#include "port/port.h"

#include <string>

#include "common/bits.h"
#include "port/mmio_bus.h"

namespace qxb::port {

namespace {
uint64_t port_access_limit = 0;
}  // namespace

void set_port_access_limit(uint64_t accesses)
{
    port_access_limit = accesses;
}

Port::Port(PortSetup setup)
    : machine_id_(setup.machine_id), access_ns_(setup.access_ns), trace_(std::move(setup.trace)),
      run_limit_(port_access_limit)
{
    // Accesses are checked against the limits from attach() on.
    fault_.on_latch([this] {
        fold_pair_accesses();
        if (bound_ == this)
            platform_board_failure = 1;
    });
}

Port::~Port()
{
    fold_pair_accesses();
}

void Port::attach(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock, std::unique_ptr<sim::JtagLines> lines)
{
    lines_ = std::move(lines);
    bus_ = std::move(bus);
    choose_path();
    clock_ = std::move(clock);
    count_time_left();
}

void Port::wait_us(uint32_t us)
{
    // The pins hold their levels during the wait.
    flush_shadow();
    if (fault_.latched())
        return;
    if (uint64_t{us} * 1000u > UINT64_MAX - now_ns()) {
        out_of_time();
        return;
    }
    clock_->wait_us(us);
    waited_ns_ += uint64_t{us} * 1000u;
    count_time_left();
}

void Port::limit_tck(uint64_t hz)
{
    tck_hz_ = hz;
    // Rounded up: the clock never runs faster than asked.
    tck_half_ns_ = hz == 0 ? 0 : (1000000000u + 2 * hz - 1) / (2 * hz);
    choose_path();
}

void Port::hold_tck_edge()
{
    const uint64_t now = now_ns();
    if (!tck_edge_seen_ || now >= last_tck_edge_ns_ + tck_half_ns_)
        return;
    const uint64_t hold = last_tck_edge_ns_ + tck_half_ns_ - now;
    if (hold > UINT64_MAX - now) {
        out_of_time();
        return;
    }
    clock_->hold_ns(hold);
    held_ns_ += hold;
    count_time_left();
}

void Port::note_tck_edge(bool rising)
{
    const uint64_t now = now_ns();
    if (rising) {
        const uint64_t period = now - last_tck_rise_ns_;
        if (tck_rise_seen_ && (fastest_tck_period_ns_ == 0 || period < fastest_tck_period_ns_))
            fastest_tck_period_ns_ = period;
        last_tck_rise_ns_ = now;
        tck_rise_seen_ = true;
    }
    last_tck_edge_ns_ = now;
    tck_edge_seen_ = true;
}

void Port::count_time_left()
{
    if (access_ns_ != 0)
        time_limit_ = (UINT64_MAX - clock_->now_ns()) / access_ns_;
    access_limit_ = time_limit_;
    if (run_limit_ != 0 && run_limit_ - 1 < access_limit_)
        access_limit_ = run_limit_ - 1;
    grant_pair_accesses();
}

void Port::grant_pair_accesses()
{
    fold_pair_accesses();
    // An access of the pair is taken in place while the accesses, with it, stay within
    // the limit; after a fault, none is.
    if (virtual_pair_ && bound_ == this && !fault_.latched() && accesses_ < access_limit_) {
        pair_granted_ = pair_left_ = access_limit_ - accesses_;
        direct_->lend_jtag_bank(pair_bank_);
        pair_edges_ = pair_bank_.chain->rising_edges();
        pair_owner_ = this;
    }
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

bool Port::observe_setup(uint32_t address, uint32_t value)
{
    if (address == kJtagBankBase + GPIO_TCR)
        outputs_.set_tcr(value);
    else if (address == kJtagBankBase + GPIO_OSRH)
        outputs_.set_osrh(value);
    else
        return false;
    return count_pulse();
}

uint32_t Port::general_read(uint32_t address)
{
    if (accesses_ > access_limit_)
        out_of_accesses();
    if (fault_.latched())
        return 0xFFFFFFFFu;
    const uint32_t value = direct_ != nullptr ? direct_->read32(address)
                           : mmio_ != nullptr ? mmio_->read32(address)
                                              : bus_->read32(address);
    if (address == kJtagBankBase + GPIO_IR && reads_late_) {
        // TDO is not known before the read is answered.
        if (trace_ || history_)
            hold_record(HeldKind::read);
        if (history_)
            hold_record(HeldKind::sample);
        return value;
    }
    if (address == kJtagBankBase + GPIO_IR && !tdo_samples_.empty())
        keep_sample((value & gpio_mask(GPIO_PIN_TDO)) != 0);  // exactly what the driver hands the player
    if ((trace_ || history_) && address == kJtagBankBase + GPIO_IR) {
        const bool tdo = bus_->tdo_level().value_or((value & gpio_mask(GPIO_PIN_TDO)) != 0);
        if (tdo != tdo_) {
            tdo_ = tdo;
            record();
        }
        if (history_)
            history_->sample(now_ns());
    }
    return value;
}

void Port::general_write(uint32_t address, uint32_t value)
{
    take_pair_levels();
    if (accesses_ > access_limit_)
        out_of_accesses();
    if (fault_.latched())
        return;
    bool tck_moves = false;
    if (tck_half_ns_ != 0 && address == kJtagBankBase + GPIO_OR) {
        JtagOutputs next = outputs_;
        next.set_out(value);
        tck_moves = ((next.levels() ^ levels_) & kJtagTckBit) != 0;
        if (tck_moves)
            hold_tck_edge();
        if (fault_.latched())
            return;
    }
    if (direct_ != nullptr)
        direct_->write32(address, value);
    else if (mmio_ != nullptr)
        mmio_->write32(address, value);
    else
        bus_->write32(address, value);
    bool changed = false;
    if (address == kJtagBankBase + GPIO_OR) {
        outputs_.set_out(value);
        changed = count_pulse();
        if (tck_moves)
            note_tck_edge((levels_ & kJtagTckBit) != 0);
    } else {
        changed = observe_setup(address, value);
    }
    // The bus has passed the change on, so TDO is the level that follows it.
    if (changed && (trace_ || history_) && !held_records_.empty()) {
        hold_record();
    } else if (changed && (trace_ || history_)) {
        tdo_ = bus_->tdo_level().value_or(tdo_);
        record();
    }
}

void Port::choose_path()
{
    take_pair_levels();
    fold_pair_accesses();
    // The direct path sees no read and spaces no edge: a trace, kept samples or a TCK cap
    // take the general one.
    direct_ = trace_ || history_ || !tdo_samples_.empty() || tck_half_ns_ != 0
                  ? nullptr
                  : dynamic_cast<EmulatedGpio *>(bus_.get());
    // A simulated chain never fails under the port, so only the port's own end of
    // virtual time, or a fault latched from outside, leaves the virtual pair's path.
    virtual_pair_ = !shadow_ && direct_ != nullptr && direct_->on_sim_chain();
    mmio_ = dynamic_cast<MmioBus *>(bus_.get());
    reads_late_ = bus_->reads_late();
    grant_pair_accesses();
    install_if_bound();
}

platform_bus_ops Port::bus_ops() const
{
    if (shadow_)
        return {shadow_read, shadow_write};
    if (virtual_pair_)
        return {virtual_read, virtual_write};
    return {bound_read, bound_write};
}

void Port::install_if_bound() const
{
    if (bound_ == this) {
        platform_bus = bus_ops();
        platform_reads_late = reads_late() ? 1 : 0;
    }
}

// The virtual pair: what read32 and write32 do on the direct path, with the pin driver's
// registers of the JTAG bank handled in place and everything else on the general path.
// Their rare paths are reached through bound_ as well, so that the address stays where
// the seam's call put it.
uint32_t Port::virtual_read(uint32_t address)
{
    uint64_t left;
    if (__builtin_sub_overflow(pair_left_, uint64_t{1}, &left))
        return bound_general_read(address);
    pair_left_ = left;
    // The read half of each pin write first, then the TDO samples.
    if (address == kJtagBankBase + GPIO_OR)
        return pair_bank_.out;
    if (address == kJtagBankBase + GPIO_IR)
        return pair_bank_.input_on_chain();
    return bound_other_read(address);
}

void Port::virtual_write(uint32_t address, uint32_t value)
{
    uint64_t left;
    if (address != kJtagBankBase + GPIO_OR || __builtin_sub_overflow(pair_left_, uint64_t{1}, &left)) {
        bound_general_write(address, value);
        return;
    }
    pair_left_ = left;
    // The lent bank is the one store of the JTAG bank's output levels; the port takes them
    // from the controller where it needs them.
    if (pair_bank_.store_out_on_chain(value) == 0)
        return;
    if (value & kJtagTckBit)
        pair_bank_.chain_rising_edge();
    else
        pair_bank_.chain_falling_edge();
}

uint32_t Port::bound_general_read(uint32_t address)
{
    return bound_->pair_general_read(address);
}

uint32_t Port::bound_other_read(uint32_t address)
{
    return bound_->direct_->read32(address);
}

void Port::bound_general_write(uint32_t address, uint32_t value)
{
    bound_->pair_general_write(address, value);
}

uint32_t Port::pair_general_read(uint32_t address)
{
    fold_pair_accesses();
    ++accesses_;
    const uint32_t value = general_read(address);
    grant_pair_accesses();
    return value;
}

void Port::pair_general_write(uint32_t address, uint32_t value)
{
    fold_pair_accesses();
    ++accesses_;
    general_write(address, value);
    grant_pair_accesses();
}

void Port::start_trace(sim::VcdTrace trace)
{
    trace_ = std::move(trace);
    choose_path();
}

void Port::keep_tdo_samples(size_t count)
{
    tdo_samples_.assign(count, true);
    tdo_next_ = 0;
    tdo_taken_ = 0;
    tdo_ones_ = 0;
    choose_path();
}

void Port::keep_sample(bool tdo)
{
    tdo_samples_[tdo_next_] = tdo;
    tdo_next_ = (tdo_next_ + 1) % tdo_samples_.size();
    ++tdo_taken_;
    tdo_ones_ += tdo ? 1u : 0u;
}

void Port::hold_record(HeldKind kind)
{
    const size_t unanswered = bus_->unanswered_reads();
    if (unanswered == 0) {
        if (kind != HeldKind::sample)
            record();
        else if (history_)
            history_->sample(now_ns());
        return;
    }
    held_records_.push_back({now_ns(), levels_, unanswered - 1, kind});
}

void Port::take_answers()
{
    const size_t count = bus_->unanswered_reads();
    answered_bits_.resize(count);
    answered_levels_.resize(count);
    bus_->answer_reads(answered_bits_.data(), answered_levels_.data(), count);
    if (!tdo_samples_.empty()) {
        for (size_t k = 0; k < count; ++k)
            keep_sample(answered_bits_[k] != 0);
    }
    if (trace_ || history_) {
        // Written in the order and at the times they were held; the trace keeps changes only.
        for (const HeldRecord &held : held_records_) {
            if (held.kind == HeldKind::sample) {
                history_->sample(held.ns);
                continue;
            }
            const bool tdo = answered_levels_[held.read] != 0;
            // At a read only a new TDO level is a change; the history keeps changes only.
            const bool changed = held.kind == HeldKind::change || tdo != tdo_;
            tdo_ = tdo;
            const bool tck = (held.levels & kJtagTckBit) != 0;
            const bool tms = (held.levels & kJtagTmsBit) != 0;
            const bool tdi = (held.levels & kJtagTdiBit) != 0;
            if (trace_)
                trace_->record(held.ns, tck, tms, tdi, tdo_);
            if (history_ && changed)
                history_->record(held.ns, tck, tms, tdi, tdo_);
        }
        if (count > 0)
            tdo_ = answered_levels_[count - 1] != 0;
    }
    held_records_.clear();
}

void Port::shadow_outputs()
{
    shadow_ = true;
    choose_path();
}

uint32_t Port::shadow_read32(uint32_t address)
{
    if (address == kJtagBankBase + GPIO_OR) {
        if (!shadow_loaded_) {
            shadow_out_ = shadow_written_ = read32(address);
            shadow_loaded_ = true;
        }
        return shadow_out_;
    }
    if (address == kJtagBankBase + GPIO_IR) {
        // TDO changes with the falling edge that may be held: the read waits for it. Its
        // value is handed over by answer_reads().
        if (shadow_out_ != shadow_written_)
            ++shadow_due_;
        else
            take_shadow_sample();
        return 0xFFFFFFFFu;
    }
    flush_shadow();
    return read32(address);
}

void Port::shadow_write32(uint32_t address, uint32_t value)
{
    if (address != kJtagBankBase + GPIO_OR || !shadow_loaded_) {
        flush_shadow();
        write32(address, value);
        if (address == kJtagBankBase + GPIO_OR) {
            shadow_out_ = shadow_written_ = value;
            shadow_loaded_ = true;
        }
        return;
    }
    // TMS and TDI are in place, with TCK low, before TCK rises: what is held goes first.
    const bool rises = (value & ~shadow_out_ & kJtagTckBit) != 0;
    if (rises)
        flush_shadow();
    shadow_out_ = value;
    if (rises) {
        write32(address, value);
        shadow_written_ = value;
    }
}

void Port::flush_shadow()
{
    if (!shadow_)
        return;
    if (shadow_out_ != shadow_written_) {
        write32(kJtagBankBase + GPIO_OR, shadow_out_);
        shadow_written_ = shadow_out_;
    }
    for (; shadow_due_ > 0; --shadow_due_)
        take_shadow_sample();
}

void Port::take_shadow_sample()
{
    const uint32_t value = read32(kJtagBankBase + GPIO_IR);
    shadow_samples_.push_back(reads_late_ ? kAskedLate : (value & gpio_mask(GPIO_PIN_TDO)) != 0 ? 1 : 0);
}

namespace {
// The last `bits` reads (fewer if there were fewer) into the field's last wire bits.
void place_last_reads(uint8_t *samples, uint32_t bits, const std::vector<uint8_t> &reads)
{
    const size_t count = reads.size();
    const size_t taken = bits < count ? bits : count;
    for (size_t k = 0; k < taken; ++k)
        set_wire_bit(samples, bits - taken + k, reads[count - taken + k] != 0);
}
}  // namespace

void Port::answer_reads(uint8_t *samples, uint32_t bits)
{
    if (shadow_) {
        flush_shadow();
        if (reads_late_)
            take_answers();
        // The late bus answers its reads in the order they were made.
        size_t answered = 0;
        for (uint8_t &sample : shadow_samples_) {
            if (sample == kAskedLate)
                sample = answered < answered_bits_.size() ? answered_bits_[answered++] : 1;
        }
        place_last_reads(samples, bits, shadow_samples_);
        shadow_samples_.clear();
        return;
    }
    if (!reads_late_)
        return;
    take_answers();
    // The field's reads are the last ones; a fault may have cut them short, and its run
    // fails whatever the samples say.
    place_last_reads(samples, bits, answered_bits_);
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

void Port::keep_level_history(size_t changes)
{
    history_.emplace(changes);
    choose_path();
}

void Port::record()
{
    const uint64_t now = now_ns();
    const bool tck = (levels_ & kJtagTckBit) != 0;
    const bool tms = (levels_ & kJtagTmsBit) != 0;
    const bool tdi = (levels_ & kJtagTdiBit) != 0;
    if (trace_)
        trace_->record(now, tck, tms, tdi, tdo_);
    if (history_)
        history_->record(now, tck, tms, tdi, tdo_);
}

bool Port::finish(std::string &error)
{
    flush_shadow();
    if (reads_late_ && bus_->unanswered_reads() > 0)
        take_answers();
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

}  // namespace qxb::port

// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_PORT_H
#define QXB_PORT_PORT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/bus.h"
#include "port/clock.h"
#include "port/emulated_gpio.h"
#include "port/jtag_pins.h"
#include "port/port_fault.h"
#include "platform/platform.h"
#include "sim/jtag_lines.h"
#include "sim/level_history.h"
#include "sim/vcd_trace.h"

namespace qxb::port {

class MmioBus;

// What a port is opened with besides its bus and clock.
struct PortSetup {
    // The board identity the board check reads; none where it cannot be read.
    std::optional<uint32_t> machine_id;
    // Virtual time of one register access (0 where time is real).
    uint64_t access_ns = 0;
    std::optional<sim::VcdTrace> trace;
};

// The run's statistics: the three numbers of --stats.
struct PortStats {
    uint64_t accesses = 0;
    uint64_t tck_pulses = 0;
    uint64_t ns = 0;
    // The time the player's waits asked for (the port's waits may take longer where time
    // is real).
    uint64_t wait_ns = 0;
    // Under a TCK cap: the shortest time from one rising TCK edge to the next (0: fewer
    // than two), and the time the edges were held back.
    uint64_t fastest_tck_period_ns = 0;
    uint64_t held_ns = 0;
    // The player's reads of TDO that went to lines other than a simulated chain (a link, the
    // dry run's answers), and the time they took beyond their accesses; 0 on the virtual
    // board, where a read costs nothing of its own.
    uint64_t tdo_reads = 0;
    uint64_t read_ns = 0;
};

// One port: owns the bus, its clock, the board identity and the run's statistics, and is
// the one observer of every access under in_be32/out_be32. It counts the accesses,
// charges their time, turns writes of the JTAG bank into pin levels (TCK pulses and the
// trace) and holds a fault of the port until the program reports it.
class Port {
public:
    explicit Port(PortSetup setup);
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Completes the port; `lines`, if given, are what the bus drives and live as long.
    void attach(std::unique_ptr<Bus> bus, std::unique_ptr<Clock> clock,
                std::unique_ptr<sim::JtagLines> lines = nullptr);

    // Without a trace and on the emulated controller, an access ends in one direct call
    // of the controller, made last; everything else (the end of virtual time, a fault, a
    // trace, another bus, the pins' set-up) takes the general path.
    uint32_t read32(uint32_t address)
    {
        if (virtual_pair_ && bound_ == this)
            return virtual_read(address);
        if (++accesses_ > access_limit_ || fault_.latched() || direct_ == nullptr)
            return general_read(address);
        return direct_->read32(address);
    }

    void write32(uint32_t address, uint32_t value)
    {
        if (virtual_pair_ && bound_ == this) {
            virtual_write(address, value);
            return;
        }
        if (++accesses_ > access_limit_ || fault_.latched() || direct_ == nullptr ||
            address != kJtagBankBase + GPIO_OR) {
            general_write(address, value);
            return;
        }
        outputs_.set_out(value);
        count_pulse();
        direct_->write32(address, value);
    }

    // The pair of functions under in_be32/out_be32 for this port as it is now: on the
    // virtual board, with nothing that watches the accesses, a pair that goes straight to
    // the emulated controller's JTAG bank; otherwise one that calls read32/write32.
    platform_bus_ops bus_ops() const;

    // Writes the trace from here on: for a port opened before its trace file, which is
    // given before the player's first access.
    void start_trace(sim::VcdTrace trace);

    // A delay of the player; none once the port has failed.
    void wait_us(uint32_t us);
    // Waits until the bus has carried out every access so far; a fault found then is
    // latched. No access and no time on the virtual board.
    void sync()
    {
        flush_shadow();
        if (!fault_.latched())
            bus_->sync();
    }

    // Virtual time on the virtual board (the clock's waits plus the accesses), elapsed
    // time elsewhere. It never wraps: where it would pass 2^64 ns the port fails, and the
    // time stays at its end.
    uint64_t now_ns() const
    {
        const uint64_t accesses = this->accesses();
        return accesses > time_limit_ ? UINT64_MAX : clock_->now_ns() + accesses * access_ns_;
    }
    PortStats stats() const
    {
        PortStats stats{accesses(), tck_pulses(), now_ns(), waited_ns_, fastest_tck_period_ns_, held_ns_};
        const ReadCost reads = bus_->read_cost();
        stats.tdo_reads = reads.reads;
        stats.read_ns = reads.ns;
        return stats;
    }
    // The time of one read of TDO as timed before the player's first (sample_read), 0 where
    // a read costs nothing beyond its access, none where it is not known.
    std::optional<uint64_t> read_sample_ns() const { return bus_->read_cost().sample_ns; }
    // Times one read where a read waits for a link; the player's lines are left as they are.
    void sample_read()
    {
        if (!fault_.latched())
            bus_->sample_read();
    }
    // Spaces the TCK edges so that the clock never runs faster than `hz`: every edge comes
    // at least half a period after the one before, so each level lasts half a period and
    // each period a whole one. Real ports wait for it; the virtual board counts the time.
    // Every access then takes the general path.
    void limit_tck(uint64_t hz);
    uint64_t tck_limit_hz() const { return tck_hz_; }
    std::optional<uint32_t> machine_id() const { return machine_id_; }
    // What the port sets its TCK rate to, where it has a clock of its own (a cable's
    // engine); --stats shows it.
    void set_rate_note(std::string note) { rate_note_ = std::move(note); }
    const std::string &rate_note() const { return rate_note_; }

    // Whether the pins reach a chain outside the program (a board, a cable, a server): every
    // port does, unless it was built on a simulated chain and says so.
    bool drives_real_chain() const { return !simulated_chain_; }
    void set_simulated_chain() { simulated_chain_ = true; }

    Bus &bus() { return *bus_; }
    Clock &clock() { return *clock_; }
    PortFault &fault() { return fault_; }
    bool failed() const { return fault_.latched(); }

    // Where the bus answers reads late: the TDO bits of the player's last `bits` reads of
    // the input register, which it was handed as placeholders, into `samples` in the order
    // of the wire (bit i is bit 7 - i % 8 of byte i / 8); the trace and the kept samples
    // get their TDO levels here. Where reads are not late, nothing.
    void answer_reads(uint8_t *samples, uint32_t bits);
    // Whether the player's reads are answered by answer_reads(): the bus reads late, or the
    // output register is shadowed.
    bool reads_late() const { return reads_late_ || shadow_; }

    // --gpio=shadow: the JTAG bank's output register is kept in a copy for the run, read
    // once at the first read of it (the pins' set-up), so that the driver's reads of it take
    // no access; a change of the outputs is held until TCK next rises, a read of the input
    // register or another access needs the register, and then written in one access with
    // every change held with it (TDI and TMS change with the falling edge before); a write
    // that changes nothing is none, and a read of TDO while a change is held is made just
    // after it is written. The pins show the same levels at every rising TCK edge as with
    // the driver's own read-modify-write, and the accesses counted are the ones made. Given
    // before the player's first access; another program that drives pins of the bank would
    // find its levels overwritten with the copy's.
    void shadow_outputs();
    bool shadows_outputs() const { return shadow_; }

    // Keeps the TDO level of the last `count` reads of the input register (the samples the
    // player has taken), for a report on a failed compare.
    void keep_tdo_samples(size_t count);
    // The last `count` samples kept, oldest first ('0'/'1'); fewer if fewer were taken.
    std::string last_tdo_samples(size_t count) const;
    // Every sample taken since keep_tdo_samples(), and those of them at 1.
    uint64_t tdo_samples_taken() const { return tdo_taken_; }
    uint64_t tdo_ones_taken() const { return tdo_ones_; }

    // Keeps the last `changes` level changes of the lines and the TDO samples among them,
    // the trace's own record, for a report that draws the pulses around a failed compare.
    void keep_level_history(size_t changes);
    // Null where none is kept.
    const sim::LevelHistory *level_history() const { return history_ ? &*history_ : nullptr; }

    // Called before every write of the player to the console.
    void on_console(std::function<void()> hook) { console_hook_ = std::move(hook); }
    // The player's console goes into `text` instead of standard output (null: back to it).
    void capture_console(std::string *text) { console_capture_ = text; }
    std::string *console_capture() const { return console_capture_; }
    void before_console() const
    {
        if (console_hook_)
            console_hook_();
    }

    // Called with the name of every file the player opens to play.
    void on_open(std::function<void(const char *)> hook) { open_hook_ = std::move(hook); }
    void opened(const char *name) const
    {
        if (open_hook_)
            open_hook_(name);
    }

    // The player has printed its run summary.
    void end_of_run() { run_ended_ = true; }
    bool run_ended() const { return run_ended_; }

    // Ends the run: the bus is closed and the trace gets its last time. Returns false with
    // a message on a fault of the port (which comes first) or of the trace.
    bool finish(std::string &error);

private:
    friend class PortBinding;
    friend Port *bound_port();

    static uint32_t virtual_read(uint32_t address);
    static void virtual_write(uint32_t address, uint32_t value);
    [[gnu::noinline]] static uint32_t bound_general_read(uint32_t address);
    [[gnu::noinline]] static uint32_t bound_other_read(uint32_t address);
    [[gnu::noinline]] static void bound_general_write(uint32_t address, uint32_t value);
    // The virtual pair's accesses that leave it, counted and on the general path.
    [[gnu::noinline]] uint32_t pair_general_read(uint32_t address);
    [[gnu::noinline]] void pair_general_write(uint32_t address, uint32_t value);
    // The virtual pair counts its accesses down from an allowance, so that one compare
    // both counts and checks them: the accesses are accesses_ plus what it has used.
    uint64_t accesses() const { return accesses_ + (pair_owner_ == this ? pair_granted_ - pair_left_ : 0); }
    // Each pulse the pair gives is one rising edge of its chain.
    uint64_t pair_pulses() const { return pair_bank_.chain->rising_edges() - pair_edges_; }
    uint64_t tck_pulses() const { return tck_pulses_ + (pair_owner_ == this ? pair_pulses() : 0); }
    void fold_pair_accesses()
    {
        if (pair_owner_ == this) {
            accesses_ += pair_granted_ - pair_left_;
            tck_pulses_ += pair_pulses();
            pair_left_ = 0;
            direct_->take_back_jtag_bank();
            pair_owner_ = nullptr;
        }
        pair_granted_ = 0;
    }
    // Folds, then allows the virtual pair the accesses up to its limit where this port is
    // the bound one.
    void grant_pair_accesses();
    // The output levels as the virtual pair left them, into the port's own copy.
    void take_pair_levels()
    {
        if (!virtual_pair_)
            return;
        outputs_.set_out(direct_->jtag_out());
        levels_ = outputs_.levels();
    }
    static uint32_t bound_read(uint32_t address) { return bound_->read32(address); }
    // The pair under the player where the output register is shadowed.
    static uint32_t shadow_read(uint32_t address) { return bound_->shadow_read32(address); }
    static void shadow_write(uint32_t address, uint32_t value) { bound_->shadow_write32(address, value); }
    uint32_t shadow_read32(uint32_t address);
    void shadow_write32(uint32_t address, uint32_t value);
    // Writes the change held, then makes the reads of TDO that waited for it.
    void flush_shadow();
    void take_shadow_sample();
    static void bound_write(uint32_t address, uint32_t value) { bound_->write32(address, value); }
    // Puts this port's pair under the player where it is the bound port.
    void install_if_bound() const;

    // The port the platform calls reach; constant-initialised, so the pairs reach it
    // without a guard per access.
    inline static Port *bound_ = nullptr;
    // The virtual pair of the bound port: the seam's functions have no port address, so its
    // state is kept where they reach it with one load, the controller's JTAG bank lent to
    // it among them. pair_owner_ is the port it counts for, or null; what it has counted is
    // folded into that port's own figures.
    inline static uint64_t pair_left_ = 0;
    inline static JtagBank pair_bank_{};
    inline static uint64_t pair_edges_ = 0;  // the chain's rising edges at the grant
    inline static Port *pair_owner_ = nullptr;

    // The accesses that virtual time holds after the clock's waits so far, or fewer when a
    // run limit is set.
    void count_time_left();
    void out_of_accesses();
    void out_of_time();
    // Takes the levels after a write of the JTAG bank's outputs and counts a rising edge of
    // TCK; true where a line changed.
    bool count_pulse()
    {
        const uint32_t next = outputs_.levels();
        if (next == levels_)
            return false;
        if (next & ~levels_ & kJtagTckBit)
            ++tck_pulses_;
        levels_ = next;
        return true;
    }
    // Under a TCK cap, before a write of the output register that moves TCK: waits (or
    // counts the time) until the half period since the last edge has passed; then notes
    // the edge.
    void hold_tck_edge();
    void note_tck_edge(bool rising);
    // A write of the driver-enable register or the output select of the JTAG bank.
    bool observe_setup(uint32_t address, uint32_t value);
    // Out of line, so that the pairs' common accesses need no stack frame.
    [[gnu::noinline]] uint32_t general_read(uint32_t address);
    [[gnu::noinline]] void general_write(uint32_t address, uint32_t value);
    // Takes the direct path wherever nothing needs to see the accesses.
    void choose_path();
    void record();
    // A change of the lines while reads are unanswered: written to the trace with the TDO
    // level of the last read once it is answered.
    // What a held record is: a change of the lines; the moment of a read, where TDO may
    // have changed; the player's sample of TDO itself (for the level history).
    enum class HeldKind : uint8_t { change, read, sample };
    void hold_record(HeldKind kind = HeldKind::change);
    // Takes the answers of every read not answered yet into answered_bits_ and
    // answered_levels_, and writes the records held for them.
    void take_answers();
    void keep_sample(bool tdo);

    // Declared first, so the lines, the bus and the clock that use them go before them.
    PortFault fault_;
    std::unique_ptr<sim::JtagLines> lines_;
    std::unique_ptr<Bus> bus_;
    // The bus where it is the emulated controller and no trace is written, else null.
    EmulatedGpio *direct_ = nullptr;
    // The direct path on a simulated chain: the virtual pair serves the player.
    bool virtual_pair_ = false;
    // The bus where it is the mapped registers, called without a virtual call, so that an
    // access of the board makes one indirect call only, the seam's; else null.
    MmioBus *mmio_ = nullptr;
    std::unique_ptr<Clock> clock_;
    std::optional<uint32_t> machine_id_;
    uint64_t access_ns_;
    std::optional<sim::VcdTrace> trace_;
    std::optional<sim::LevelHistory> history_;
    uint64_t accesses_ = 0;
    // The accesses after which virtual time would pass 2^64 ns, and the lower of that and
    // the run limit (0: none), the one the accesses are checked against.
    uint64_t time_limit_ = UINT64_MAX;
    uint64_t run_limit_;
    uint64_t access_limit_ = UINT64_MAX;
    // The virtual pair's allowance of accesses while this port holds it.
    uint64_t pair_granted_ = 0;
    uint64_t tck_pulses_ = 0;
    // What the JTAG bank's output registers hold as far as the writes show, the levels of
    // TCK, TMS and TDI at their pins' bits (all high: pulled up) and TDO; on the virtual
    // pair as of its last call of take_pair_levels.
    JtagOutputs outputs_;
    uint32_t levels_ = kJtagOutputBits;
    bool tdo_ = true;
    bool run_ended_ = false;
    bool simulated_chain_ = false;
    std::string *console_capture_ = nullptr;
    uint64_t waited_ns_ = 0;
    // The TCK cap: 0 for none, else the shortest time between two edges.
    uint64_t tck_hz_ = 0;
    uint64_t tck_half_ns_ = 0;
    bool tck_edge_seen_ = false;
    bool tck_rise_seen_ = false;
    uint64_t last_tck_edge_ns_ = 0;
    uint64_t last_tck_rise_ns_ = 0;
    uint64_t fastest_tck_period_ns_ = 0;
    uint64_t held_ns_ = 0;
    std::vector<bool> tdo_samples_;
    bool reads_late_ = false;
    struct HeldRecord {
        uint64_t ns;
        uint32_t levels;
        size_t read;  // the unanswered read whose TDO level the record shows
        HeldKind kind;
    };
    std::vector<HeldRecord> held_records_;
    std::vector<uint8_t> answered_bits_;
    std::vector<uint8_t> answered_levels_;
    // The shadow of the output register: what the driver has written to it, what it holds,
    // the reads of TDO that wait for the change held, and the TDO bit of each read made
    // since the last answer (kAskedLate where a late bus answers it).
    static constexpr uint8_t kAskedLate = 2;
    bool shadow_ = false;
    bool shadow_loaded_ = false;
    uint32_t shadow_out_ = 0;
    uint32_t shadow_written_ = 0;
    size_t shadow_due_ = 0;
    std::vector<uint8_t> shadow_samples_;
    size_t tdo_next_ = 0;
    uint64_t tdo_taken_ = 0;
    uint64_t tdo_ones_ = 0;
    std::string rate_note_;
    std::function<void()> console_hook_;
    std::function<void(const char *)> open_hook_;
};

// Every port opened from now on latches a fault at this many register accesses (0: never).
// A valid file may ask for billions of TCK pulses; the fuzz target and the sweep bound
// each of their runs with it.
void set_port_access_limit(uint64_t accesses);

// Puts a port under the player's platform calls for its lifetime, then restores the one
// that was there.
class PortBinding {
public:
    explicit PortBinding(Port &port);
    ~PortBinding();
    PortBinding(const PortBinding &) = delete;
    PortBinding &operator=(const PortBinding &) = delete;

private:
    Port &port_;
    Port *saved_;
    platform_bus_ops saved_ops_;
};

// The port the platform calls reach, or null.
inline Port *bound_port()
{
    return Port::bound_;
}

}  // namespace qxb::port

#endif

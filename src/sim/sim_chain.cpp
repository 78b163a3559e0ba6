// Edge contract of the simulated chain. On the rising edge of TCK every controller acts
// on the state it is in (Capture-IR loads ir_capture, Capture-DR loads the selected
// register, Shift-IR and Shift-DR shift one bit: the TDI bit enters at the most
// significant end and bit 0 leaves) and then moves by TMS; all devices take as TDI the
// level their neighbour drove before the edge, so they move together. On the falling edge
// every controller drives TDO (bit 0 of the shifting register in Shift-IR and Shift-DR,
// else the output floats and reads 1), Update-IR and Update-DR latch, and Test-Logic-Reset
// selects the reset instruction. Nothing happens between edges.
//
// The scan log is kept off the shift path: Capture notes what it loaded, Update writes the
// line, and the edges count Idle and Pause pulses and entries into reset only while a log
// is written, so the log costs no work per shifted bit.

#include "sim/sim_chain.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/bits.h"
#include "sim/scan_log.h"
#include "sim/shift_ring.h"

namespace qxb::sim {

namespace {

using S = tap::State;

using WireBits = std::vector<uint8_t>;

// Chain values are converted to words once, here, when the chain is built.
Words to_words(const BitVector &bits, std::size_t length)
{
    Words words(word_count(length), 0);
    for (std::size_t i = 0; i < length && i < bits.size(); ++i) {
        if (bits[i])
            words[i / 64] |= uint64_t{1} << (i % 64);
    }
    return words;
}

BitVector from_words(const Words &words, std::size_t length)
{
    BitVector bits(length, false);
    for (std::size_t i = 0; i < length; ++i)
        bits[i] = ((words[i / 64] >> (i % 64)) & 1u) != 0;
    return bits;
}

// The wire order of the scan log, into the first wire_bytes(length) bytes of `wire`.
void words_to_wire(const Words &words, std::size_t length, WireBits &wire)
{
    std::fill(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(wire_bytes(length)), uint8_t{0});
    for (std::size_t i = 0; i < length; ++i)
        set_wire_bit(wire.data(), i, ((words[i / 64] >> (i % 64)) & 1u) != 0);
}

struct Register {
    std::string name;
    std::size_t length;
    RegisterKind kind;
    std::vector<Words> values;
    Words latched;          // storage: the value of the last Update-DR
    uint64_t captures = 0;  // sequence: captures so far

    const Words &next_capture()
    {
        switch (kind) {
        case RegisterKind::storage:
            return latched;
        case RegisterKind::sequence: {
            const uint64_t last = values.size() - 1;
            return values[static_cast<std::size_t>(std::min(captures++, last))];
        }
        case RegisterKind::constant:
            break;
        }
        return values.front();
    }
};

struct Instruction {
    std::string name;
    Words opcode;
    std::size_t reg;  // index into the device's registers
};

constexpr uint32_t states(std::initializer_list<S> list)
{
    uint32_t mask = 0;
    for (const S state : list)
        mask |= uint32_t{1} << static_cast<unsigned>(state);
    return mask;
}

constexpr bool in(uint32_t mask, S state)
{
    return ((mask >> static_cast<unsigned>(state)) & 1u) != 0;
}

// The states whose rising edge acts even with no log: the captures, and Exit2, whose edge
// may go back into a shift state.
constexpr uint32_t acting_rises = states({S::capture_dr, S::capture_ir, S::exit2_dr, S::exit2_ir});
// The states whose falling edge acts: the updates latch, Test-Logic-Reset selects.
constexpr uint32_t acting_falls = states({S::update_dr, S::update_ir, S::test_logic_reset});

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr std::size_t bypass = 0;  // the first register of every device

}  // namespace

class SimChain::Device {
public:
    explicit Device(const DeviceConfig &config)
        : name_(config.name), ir_length_(config.ir_length), ir_capture_(to_words(config.ir_capture, config.ir_length)),
          ir_(config.ir_length), dr_(1), opcode_(word_count(config.ir_length), 0)
    {
        registers_.push_back({bypass_register, 1, RegisterKind::constant, {Words{0}}, {}, 0});
        std::size_t dr_capacity = 1;
        for (const RegisterConfig &r : config.registers) {
            Register reg{r.name, r.length, r.kind, {}, {}, 0};
            for (const BitVector &value : r.values)
                reg.values.push_back(to_words(value, r.length));
            if (reg.values.empty())
                reg.values.push_back(Words(word_count(r.length), 0));
            // A storage register captures only what it latched: its reset value moves there.
            if (reg.kind == RegisterKind::storage) {
                reg.latched = std::move(reg.values.front());
                reg.values.clear();
            }
            registers_.push_back(std::move(reg));
            dr_capacity = std::max(dr_capacity, r.length);
        }
        dr_ = ShiftRing(dr_capacity);

        for (const InstructionConfig &i : config.instructions) {
            instructions_.push_back({i.name, to_words(i.opcode, ir_length_), find_register(i.register_name)});
            if (i.name == idcode_instruction)
                reset_instruction_ = instructions_.size() - 1;
        }
        select(reset_instruction_);
    }

    tap::State state() const { return state_; }
    bool tdo() const { return tdo_; }
    // The register a rising edge would shift, in Shift-IR and Shift-DR; else null.
    ShiftRing *shifting()
    {
        if (state_ == S::shift_dr)
            return &dr_;
        if (state_ == S::shift_ir)
            return &ir_;
        return nullptr;
    }

    // The edges of a device alone in its chain, outside the shift states, which the chain
    // handles itself; they say, as the edges below do, whether act() has work.
    bool rising_edge_outside_scan(bool tms)
    {
        const tap::State state = state_;
        state_ = tap::next(state, tms);
        if (!in(acting_rises, state) && !log_)
            return false;
        action_ = state;
        return true;
    }

    bool falling_edge_outside_scan()
    {
        tdo_ = true;
        if (!in(acting_falls, state_))
            return false;
        action_ = state_;
        return true;
    }

    // The rising edge that ends a shift, the bit shifted by the chain.
    void leave_scan() { state_ = tap::next(state_, true); }

    // The edges run for every bit and call nothing: the shift states are tested first, and
    // an edge that leaves a capture, an update or a reset to do says so, for act().
    bool rising_edge(bool tms, bool tdi)
    {
        // The shift states take nearly every edge: their rows of the table are known here.
        if (state_ == S::shift_dr) {
            state_ = tap::next(S::shift_dr, tms);
            dr_.shift(tdi);
            return false;
        }
        if (state_ == S::shift_ir) {
            state_ = tap::next(S::shift_ir, tms);
            ir_.shift(tdi);
            return false;
        }
        const tap::State state = state_;
        state_ = tap::next(state, tms);
        if (state != S::capture_dr && state != S::capture_ir) {
            // Only a scan log counts the other edges, in act(): no call here.
            if (!log_)
                return false;
        }
        action_ = state;
        return true;
    }

    bool falling_edge()
    {
        if (state_ == S::shift_dr) {
            tdo_ = dr_.out();
            return false;
        }
        if (state_ == S::shift_ir) {
            tdo_ = ir_.out();
            return false;
        }
        return falling_edge_outside_scan();
    }

    // The transitions that act on the registers, one function each. `edge` numbers the
    // rising edges of the chain; the scan log takes its counts from it.
    void act(uint64_t edge)
    {
        if (!action_)
            return;
        switch (*action_) {
        case S::capture_ir:
            capture_ir();
            if (log_)
                begin_scan(ir_capture_, edge);
            break;
        case S::capture_dr: {
            const Words &value = capture_dr();
            if (log_)
                begin_scan(value, edge);
            break;
        }
        // An edge that leaves Update was left here for the log's counts, which take no
        // notice of it; the falling edge in Update is the one that latches.
        case S::update_ir:
            if (state_ != S::update_ir)
                break;
            update_ir();
            if (log_)
                log_update(true, edge);
            break;
        case S::update_dr:
            if (state_ != S::update_dr)
                break;
            update_dr();
            if (log_)
                log_update(false, edge);
            break;
        case S::test_logic_reset:
            // Also after an edge out of it left for the log: the reset instruction is still
            // the one selected.
            reset();
            break;
        default:
            if (log_)
                count(*action_);
            break;
        }
        action_.reset();
    }

    // Test-Logic-Reset at once, as a TRST pulse or a new session does it.
    void hard_reset()
    {
        state_ = S::test_logic_reset;
        select(reset_instruction_);
        action_.reset();
        tdo_ = true;
        idle_ = 0;
    }

    // `writes_resets`: this device writes the chain's reset lines (they all move together).
    void set_scan_log(ScanLog *log, bool writes_resets)
    {
        log_ = log;
        writes_resets_ = writes_resets;
        idle_ = 0;
        std::size_t bits = ir_length_;
        for (const Register &reg : registers_)
            bits = std::max(bits, reg.length);
        captured_.assign(word_count(bits), 0);
        shifted_in_.assign(word_count(bits), 0);
        wire_out_.assign(wire_bytes(bits), 0);
        wire_in_.assign(wire_bytes(bits), 0);
    }

    uint64_t idle() const { return idle_; }

    std::string_view instruction() const
    {
        return instruction_ == none ? std::string_view(bypass_register)
                                    : std::string_view(instructions_[instruction_].name);
    }

    std::optional<BitVector> storage_value(std::string_view name) const
    {
        for (const Register &reg : registers_) {
            if (reg.name == name && reg.kind == RegisterKind::storage)
                return from_words(reg.latched, reg.length);
        }
        return std::nullopt;
    }

private:
    std::size_t find_register(const std::string &name) const
    {
        for (std::size_t r = 0; r < registers_.size(); ++r) {
            if (registers_[r].name == name)
                return r;
        }
        return bypass;
    }

    void capture_ir() { ir_.load(ir_capture_, ir_length_); }

    // Returns what it loaded.
    const Words &capture_dr()
    {
        Register &reg = registers_[dr_register_];
        const Words &value = reg.next_capture();
        dr_.load(value, reg.length);
        return value;
    }

    void update_ir() { select(decode()); }

    void update_dr()
    {
        Register &reg = registers_[dr_register_];
        if (reg.kind == RegisterKind::storage)
            dr_.store(reg.latched);
    }

    // Held in Test-Logic-Reset, the reset instruction stays selected.
    void reset() { select(reset_instruction_); }

    // The instruction whose opcode the instruction register holds, or none.
    std::size_t decode()
    {
        ir_.store(opcode_);
        for (std::size_t i = 0; i < instructions_.size(); ++i) {
            // Word by word: most opcodes are one word, which a library compare costs more than.
            const Words &opcode = instructions_[i].opcode;
            std::size_t k = 0;
            while (k < opcode.size() && opcode[k] == opcode_[k])
                ++k;
            if (k == opcode.size())
                return i;
        }
        return none;
    }

    void select(std::size_t instruction)
    {
        instruction_ = instruction;
        dr_register_ = instruction == none ? bypass : instructions_[instruction].reg;
    }

    // A rising edge from `state` outside Capture and the shift states, while a log is
    // written; the state it led to is the current one.
    void count(tap::State state)
    {
        switch (state) {
        case S::run_test_idle:
            ++idle_;
            break;
        case S::exit1_dr:
        case S::pause_dr:
        case S::exit2_dr:
        case S::exit1_ir:
        case S::pause_ir:
        case S::exit2_ir:
            ++paused_;
            break;
        case S::select_ir_scan:
            if (state_ == S::test_logic_reset)
                entered_reset();
            break;
        default:
            break;
        }
    }

    // The log's work stays out of act(), which the edges reach without a stack frame.
    [[gnu::noinline]] void begin_scan(const Words &value, uint64_t edge)
    {
        std::copy(value.begin(), value.end(), captured_.begin());
        capture_edge_ = edge;
        paused_ = 0;
    }

    // The pulses after Capture up to the one into Update were spent shifting, in Exit or
    // in Pause.
    [[gnu::noinline]] void log_update(bool ir, uint64_t edge)
    {
        ScanLine line;
        line.device = name_;
        line.ir = ir;
        line.shifted = edge - capture_edge_ - paused_;
        line.idle = idle_;
        if (ir) {
            line.unknown_opcode = instruction_ == none;
            if (!line.unknown_opcode)
                line.register_name = instructions_[instruction_].name;
            line.bits = ir_length_;
            words_to_wire(opcode_, line.bits, wire_in_);
        } else {
            const Register &reg = registers_[dr_register_];
            dr_.store(shifted_in_);
            line.register_name = reg.name;
            line.bits = reg.length;
            words_to_wire(shifted_in_, line.bits, wire_in_);
        }
        words_to_wire(captured_, line.bits, wire_out_);
        line.in = wire_in_.data();
        line.out = wire_out_.data();
        log_->scan(line);
        idle_ = 0;
    }

    void entered_reset()
    {
        if (writes_resets_)
            log_->reset(idle_);
        idle_ = 0;
    }

    std::string name_;

    std::size_t ir_length_;
    Words ir_capture_;
    ShiftRing ir_;
    ShiftRing dr_;  // holds whichever register the last Capture-DR loaded
    Words opcode_;  // decode buffer, kept to spare an allocation per Update-IR
    std::vector<Instruction> instructions_;
    std::vector<Register> registers_;
    std::size_t reset_instruction_ = none;
    std::size_t instruction_ = none;
    std::size_t dr_register_ = bypass;
    tap::State state_ = S::test_logic_reset;
    std::optional<tap::State> action_;  // what the last edge left for act()
    bool tdo_ = true;
    // Scan log: nothing is written or counted while log_ is null.
    ScanLog *log_ = nullptr;
    bool writes_resets_ = false;
    Words captured_;     // what the last Capture loaded
    Words shifted_in_;   // the data register's content at Update-DR
    WireBits wire_out_;  // the line's values in the log's bit order
    WireBits wire_in_;
    uint64_t capture_edge_ = 0;
    uint64_t paused_ = 0;  // Exit and Pause pulses since Capture
    uint64_t idle_ = 0;    // Run-Test/Idle pulses since the last line
};

SimChain::SimChain(const ChainConfig &config)
{
    devices_.reserve(config.devices.size());
    for (const DeviceConfig &device : config.devices)
        devices_.emplace_back(device);
    if (devices_.size() == 1)
        single_ = &devices_.front();
}

SimChain::~SimChain() = default;

void SimChain::drive(bool tck, bool tms, bool tdi)
{
    if (tck == tck_)
        return;
    tck_ = tck;
    if (tck)
        rising_edge(tms, tdi);
    else
        falling_edge();
}

void SimChain::rising_edge(bool tms, bool tdi)
{
    rising_edge_inline(tms, tdi);
}

void SimChain::falling_edge()
{
    falling_edge_inline();
}

// Captures, updates and resets touch only their own device, so they can follow the edge
// of the whole chain.
void SimChain::rising_edge_general(bool tms, bool tdi)
{
    if (single_ == nullptr) {
        rising_edge_all(tms, tdi);
        return;
    }
    if (single_->rising_edge_outside_scan(tms))
        act();
}

void SimChain::leave_scan(bool tdi)
{
    shifting_->shift(tdi);
    single_->leave_scan();
    shifting_ = nullptr;
}

void SimChain::rising_edge_all(bool tms, bool tdi)
{
    bool acting = false;
    bool in = tdi;
    for (Device &device : devices_) {
        // TDO changes only on falling edges, so this is still the level from before the edge.
        const bool out = device.tdo();
        acting |= device.rising_edge(tms, in);
        in = out;
    }
    if (acting)
        act();
}

void SimChain::falling_edge_general()
{
    if (single_ == nullptr) {
        falling_edge_all();
        return;
    }
    tdo_ = true;
    if (single_->falling_edge_outside_scan())
        act();
}

void SimChain::falling_edge_all()
{
    bool acting = false;
    for (Device &device : devices_)
        acting |= device.falling_edge();
    tdo_ = devices_.empty() ? true : devices_.back().tdo();
    if (acting)
        act();
}

void SimChain::act()
{
    if (single_ != nullptr) {
        single_->act(rising_edges_);
        shifting_ = single_->shifting();
        return;
    }
    for (Device &device : devices_)
        device.act(rising_edges_);
}

void SimChain::set_scan_log(ScanLog *log)
{
    log_ = log;
    for (std::size_t d = 0; d < devices_.size(); ++d)
        devices_[d].set_scan_log(log, d == 0);
}

void SimChain::reset()
{
    if (log_ && !devices_.empty() && devices_.front().state() != S::test_logic_reset) {
        log_->reset(devices_.front().idle());
    }
    for (Device &device : devices_)
        device.hard_reset();
    shifting_ = nullptr;
    tdo_ = true;
}

void SimChain::restart()
{
    tck_ = true;
    for (Device &device : devices_)
        device.hard_reset();
    shifting_ = nullptr;
    tdo_ = true;
}

std::size_t SimChain::device_count() const
{
    return devices_.size();
}

tap::State SimChain::state(std::size_t device) const
{
    return devices_.at(device).state();
}

std::string_view SimChain::instruction(std::size_t device) const
{
    return devices_.at(device).instruction();
}

std::optional<BitVector> SimChain::storage_value(std::size_t device, std::string_view register_name) const
{
    return devices_.at(device).storage_value(register_name);
}

}  // namespace qxb::sim

// SPDX-License-Identifier: Apache-2.0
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

// The ring's calls out of line are defined here, beside the edges that make them, so that
// the compiler sees which registers they leave alone and a caller keeps its own in them.
void ShiftRing::load_words(const Words &value)
{
    std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(word_count(length_)), words_.begin());
    top_ = 63;
    take(0);
}

void ShiftRing::store_words(Words &value)
{
    words_[word_index_] = physical_word();
    const std::size_t head = word_index_ * 64 + (word_bits_ - static_cast<std::size_t>(left_));
    copy_bits(value.data(), 0, words_.data(), head, length_ - head);
    copy_bits(value.data(), length_ - head, words_.data(), 0, head);
}

void ShiftRing::next_word()
{
    if (length_ <= 64) {
        left_ = kOneWord;
        return;
    }
    words_[word_index_] = word_ >> (64 - word_bits_);
    take(word_index_ + 1 == word_count(length_) ? 0 : word_index_ + 1);
}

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

// The states whose rising edge has work for a device alone even with no log: the captures,
// and Exit2, whose edge may go back into a shift state (which the chain then shifts).
constexpr uint32_t acting_rises = states({S::capture_dr, S::capture_ir, S::exit2_dr, S::exit2_ir});
// The states whose falling edge acts: the updates latch, Test-Logic-Reset selects.
constexpr uint32_t acting_falls = states({S::update_dr, S::update_ir, S::test_logic_reset});

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr std::size_t bypass = 0;  // the first register of every device

}  // namespace

class SimChain::Device {
public:
    // The register values are taken from `config` one by one as they are converted, so that
    // a long register is not held twice while the chain is built.
    explicit Device(DeviceConfig &&config)
        : name_(std::move(config.name)), ir_length_(config.ir_length),
          ir_capture_(to_words(config.ir_capture, config.ir_length)), ir_(config.ir_length), dr_(1),
          opcode_(word_count(config.ir_length), 0)
    {
        registers_.push_back({bypass_register, 1, RegisterKind::constant, {Words{0}}, {}, 0});
        std::size_t dr_capacity = 1;
        for (RegisterConfig &r : config.registers) {
            Register reg{r.name, r.length, r.kind, {}, {}, 0};
            for (const BitVector &value : r.values)
                reg.values.push_back(to_words(value, r.length));
            std::vector<BitVector>().swap(r.values);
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

    // A device alone in its chain, outside the shift states (the chain shifts itself): the
    // move of a rising edge, then what a rising edge from `state` does besides, and what a
    // falling edge does. `edge` numbers the rising edges of the chain, for the log's counts.
    void move(bool tms) { state_ = tap::next(state_, tms); }
    // Returns the register to shift from now on where the edge entered Shift-IR or Shift-DR.
    ShiftRing *rise_acts_alone(tap::State state, uint64_t edge)
    {
        rise_acts(state, edge);
        return shifting();
    }
    void fall_acts_alone(uint64_t edge) { fall_acts(edge); }

    // The rising edge that ends a shift, the bit shifted by the chain.
    void leave_scan() { state_ = tap::next(state_, true); }

    // The edges of a device among others: they move and drive TDO, and say whether act()
    // has work, which waits until every device has moved.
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
        rise_action_ = state;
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
        tdo_ = true;
        if (!in(acting_falls, state_))
            return false;
        fall_action_ = true;
        return true;
    }

    void act(uint64_t edge)
    {
        if (rise_action_) {
            const tap::State state = *rise_action_;
            rise_action_.reset();
            rise_acts(state, edge);
        } else if (fall_action_) {
            fall_action_ = false;
            fall_acts(edge);
        }
    }

    // Test-Logic-Reset at once, as a TRST pulse or a new session does it.
    void hard_reset()
    {
        state_ = S::test_logic_reset;
        select(reset_instruction_);
        described_ = true;
        at_reset_ = true;
        rise_action_.reset();
        fall_action_ = false;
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

    const std::string &name() const { return name_; }

    PathRegister path_register(bool ir) const
    {
        if (ir)
            return {"IR", ir_length_, true};
        const Register &reg = registers_[dr_register_];
        return {reg.name, reg.length, described_, at_reset_};
    }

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
    // What a rising edge from `state` does besides the move: Capture-IR and Capture-DR
    // load, and where a log is written the other edges are counted. An edge that leaves
    // Update or Test-Logic-Reset counts nothing: the falling edge in them is the one that acts.
    void rise_acts(tap::State state, uint64_t edge)
    {
        switch (state) {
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
        default:
            if (log_)
                count(state);
            break;
        }
    }

    // What the falling edge does in the state the device is in: Update-IR and Update-DR
    // latch, Test-Logic-Reset selects the reset instruction.
    void fall_acts(uint64_t edge)
    {
        switch (state_) {
        case S::update_ir:
            update_ir();
            if (log_)
                log_update(true, edge);
            break;
        case S::update_dr:
            update_dr();
            if (log_)
                log_update(false, edge);
            break;
        case S::test_logic_reset:
            reset();
            break;
        default:
            break;
        }
    }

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

    void update_ir()
    {
        const std::size_t instruction = decode();
        select(instruction);
        described_ = instruction != none || all_ones(opcode_);
        at_reset_ = false;
    }

    void update_dr()
    {
        Register &reg = registers_[dr_register_];
        if (reg.kind == RegisterKind::storage)
            dr_.store(reg.latched);
    }

    // Held in Test-Logic-Reset, the reset instruction stays selected.
    void reset()
    {
        select(reset_instruction_);
        described_ = true;
        at_reset_ = true;
    }

    // IEEE 1149.1 makes the opcode of all ones BYPASS in every device, named or not.
    bool all_ones(const Words &opcode) const
    {
        for (std::size_t bit = 0; bit < ir_length_; ++bit) {
            if (((opcode[bit / 64] >> (bit % 64)) & 1u) == 0)
                return false;
        }
        return true;
    }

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

    // The log's work stays out of line, so that the edges that reach a capture or an update
    // need no stack frame.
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
    // The chain file names the instruction in effect (or it is the reset one, or all ones).
    bool described_ = true;
    bool at_reset_ = true;  // the instruction is Test-Logic-Reset's
    tap::State state_ = S::test_logic_reset;
    std::optional<tap::State> rise_action_;  // the state a rising edge left, for act()
    bool fall_action_ = false;               // a falling edge left an update or a reset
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

SimChain::SimChain(ChainConfig config)
{
    devices_.reserve(config.devices.size());
    for (DeviceConfig &device : config.devices)
        devices_.emplace_back(std::move(device));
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

void SimChain::rising_edge_alone(bool tms)
{
    const tap::State state = single_->state();
    single_->move(tms);
    if (in(acting_rises, state) || log_)
        rise_acts_alone(state);
}

void SimChain::rise_acts_alone(tap::State state)
{
    shifting_ = single_->rise_acts_alone(state, rising_edges_);
}

void SimChain::leave_scan(bool tdi)
{
    shifting_->shift(tdi);
    single_->leave_scan();
    shifting_ = nullptr;
}

// Captures, updates and resets touch only their own device, so they can follow the edge
// of the whole chain.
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

void SimChain::falling_edge_alone()
{
    tdo_ = true;
    if (in(acting_falls, single_->state()))
        fall_acts_alone();
}

void SimChain::fall_acts_alone()
{
    single_->fall_acts_alone(rising_edges_);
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

void SimChain::power_on(ChainConfig config)
{
    std::vector<Device> devices;
    devices.reserve(config.devices.size());
    for (DeviceConfig &device : config.devices)
        devices.emplace_back(std::move(device));
    devices_ = std::move(devices);
    single_ = devices_.size() == 1 ? &devices_.front() : nullptr;
    shifting_ = nullptr;
    tck_ = true;
    tdo_ = true;
    if (log_ != nullptr)
        set_scan_log(log_);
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

SimChain::PathRegister SimChain::path_register(std::size_t device, bool ir) const
{
    return devices_.at(device).path_register(ir);
}

std::string_view SimChain::device_name(std::size_t device) const
{
    return devices_.at(device).name();
}

std::optional<BitVector> SimChain::storage_value(std::size_t device, std::string_view register_name) const
{
    return devices_.at(device).storage_value(register_name);
}

}  // namespace qxb::sim

// Edge contract of the simulated chain. On the rising edge of TCK every controller acts
// on the state it is in (Capture-IR loads ir_capture, Capture-DR loads the selected
// register, Shift-IR and Shift-DR shift one bit: the TDI bit enters at the most
// significant end and bit 0 leaves) and then moves by TMS; all devices take as TDI the
// level their neighbour drove before the edge, so they move together. On the falling edge
// every controller drives TDO (bit 0 of the shifting register in Shift-IR and Shift-DR,
// else the output floats and reads 1), Update-IR and Update-DR latch, and Test-Logic-Reset
// selects the reset instruction. Nothing happens between edges.

#include "sim/sim_chain.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/bits.h"

namespace qxb::host {

namespace {

using S = TapState;

// IEEE 1149.1 controller, one row per state in the order of TapState.
//                                   TMS = 0           TMS = 1
constexpr TapState next_states[tap_state_count][2] = {
    {S::run_test_idle, S::test_logic_reset},  // Test-Logic-Reset
    {S::run_test_idle, S::select_dr_scan},    // Run-Test/Idle
    {S::capture_dr, S::select_ir_scan},       // Select-DR-Scan
    {S::shift_dr, S::exit1_dr},               // Capture-DR
    {S::shift_dr, S::exit1_dr},               // Shift-DR
    {S::pause_dr, S::update_dr},              // Exit1-DR
    {S::pause_dr, S::exit2_dr},               // Pause-DR
    {S::shift_dr, S::update_dr},              // Exit2-DR
    {S::run_test_idle, S::select_dr_scan},    // Update-DR
    {S::capture_ir, S::test_logic_reset},     // Select-IR-Scan
    {S::shift_ir, S::exit1_ir},               // Capture-IR
    {S::shift_ir, S::exit1_ir},               // Shift-IR
    {S::pause_ir, S::update_ir},              // Exit1-IR
    {S::pause_ir, S::exit2_ir},               // Pause-IR
    {S::shift_ir, S::update_ir},              // Exit2-IR
    {S::run_test_idle, S::select_dr_scan},    // Update-IR
};

constexpr const char* state_names[tap_state_count] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

using WireBits = std::vector<uint8_t>;

// Chain values are converted to the wire bit order once, here, when the chain is built.
WireBits to_wire(const BitVector& bits, std::size_t length) {
  WireBits wire(wire_bytes(length), 0);
  for (std::size_t i = 0; i < length && i < bits.size(); ++i) set_wire_bit(wire.data(), i, bits[i]);
  return wire;
}

BitVector from_wire(const WireBits& wire, std::size_t length) {
  BitVector bits(length, false);
  for (std::size_t i = 0; i < length; ++i) bits[i] = get_wire_bit(wire.data(), i);
  return bits;
}

// A shift register that shifts by moving its start instead of its bits, so that a shift
// costs the same for every length. Logical bit k is physical bit (head + k) mod length.
// Each bit takes a byte of its own: a shift, which runs for every bit on the wire, is then
// one store; loads and stores, once per scan, convert from and to the wire order.
class ShiftRing {
 public:
  explicit ShiftRing(std::size_t capacity) : bits_(std::max<std::size_t>(capacity, 1), 0) {}

  void load(const WireBits& value, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) bits_[k] = get_wire_bit(value.data(), k);
    length_ = length;
    head_ = 0;
  }

  bool out() const { return bits_[head_] != 0; }

  void shift(bool in) {
    bits_[head_] = in;
    head_ = head_ + 1 == length_ ? 0 : head_ + 1;
  }

  // Writes the content, bit 0 first, into the first wire_bytes(length) bytes of `value`.
  void store(WireBits& value) const {
    std::size_t physical = head_;
    for (std::size_t k = 0; k < length_; ++k) {
      set_wire_bit(value.data(), k, bits_[physical] != 0);
      physical = physical + 1 == length_ ? 0 : physical + 1;
    }
  }

 private:
  std::vector<uint8_t> bits_;
  std::size_t length_ = 1;
  std::size_t head_ = 0;
};

struct Register {
  std::string name;
  std::size_t length;
  RegisterKind kind;
  std::vector<WireBits> values;
  WireBits latched;       // storage: the value of the last Update-DR
  uint64_t captures = 0;  // sequence: captures so far

  const WireBits& next_capture() {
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
  WireBits opcode;
  std::size_t reg;  // index into the device's registers
};

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr std::size_t bypass = 0;  // the first register of every device

}  // namespace

const char* tap_state_name(TapState state) { return state_names[static_cast<std::size_t>(state)]; }

TapState next_tap_state(TapState state, bool tms) { return next_states[static_cast<std::size_t>(state)][tms]; }

class SimChain::Device {
 public:
  explicit Device(const DeviceConfig& config)
      : ir_length_(config.ir_length),
        ir_capture_(to_wire(config.ir_capture, config.ir_length)),
        ir_(config.ir_length),
        dr_(1),
        opcode_(wire_bytes(config.ir_length), 0) {
    registers_.push_back({bypass_register, 1, RegisterKind::constant, {WireBits{0}}, {}, 0});
    std::size_t dr_capacity = 1;
    for (const RegisterConfig& r : config.registers) {
      Register reg{r.name, r.length, r.kind, {}, {}, 0};
      for (const BitVector& value : r.values) reg.values.push_back(to_wire(value, r.length));
      if (reg.values.empty()) reg.values.push_back(WireBits(wire_bytes(r.length), 0));
      if (reg.kind == RegisterKind::storage) reg.latched = reg.values.front();
      registers_.push_back(std::move(reg));
      dr_capacity = std::max(dr_capacity, r.length);
    }
    dr_ = ShiftRing(dr_capacity);

    for (const InstructionConfig& i : config.instructions) {
      instructions_.push_back({i.name, to_wire(i.opcode, ir_length_), find_register(i.register_name)});
      if (i.name == idcode_instruction) reset_instruction_ = instructions_.size() - 1;
    }
    select(reset_instruction_);
  }

  TapState state() const { return state_; }
  bool tdo() const { return tdo_; }

  // The edges run for every bit and call nothing: the shift states are tested first, and
  // an edge that leaves a capture, an update or a reset to do says so, for act().
  bool rising_edge(bool tms, bool tdi) {
    const TapState state = state_;
    state_ = next_tap_state(state, tms);
    if (state == S::shift_dr) {
      dr_.shift(tdi);
      return false;
    }
    if (state == S::shift_ir) {
      ir_.shift(tdi);
      return false;
    }
    if (state != S::capture_dr && state != S::capture_ir) return false;
    action_ = state;
    return true;
  }

  bool falling_edge() {
    if (state_ == S::shift_dr) {
      tdo_ = dr_.out();
      return false;
    }
    if (state_ == S::shift_ir) {
      tdo_ = ir_.out();
      return false;
    }
    tdo_ = true;
    if (state_ != S::update_dr && state_ != S::update_ir && state_ != S::test_logic_reset) return false;
    action_ = state_;
    return true;
  }

  // The transitions that act on the registers, one function each.
  void act() {
    if (!action_) return;
    switch (*action_) {
      case S::capture_ir:
        capture_ir();
        break;
      case S::capture_dr:
        capture_dr();
        break;
      case S::update_ir:
        update_ir();
        break;
      case S::update_dr:
        update_dr();
        break;
      case S::test_logic_reset:
        reset();
        break;
      default:
        break;
    }
    action_.reset();
  }

  std::string_view instruction() const {
    return instruction_ == none ? std::string_view(bypass_register) : std::string_view(instructions_[instruction_].name);
  }

  std::optional<BitVector> storage_value(std::string_view name) const {
    for (const Register& reg : registers_) {
      if (reg.name == name && reg.kind == RegisterKind::storage) return from_wire(reg.latched, reg.length);
    }
    return std::nullopt;
  }

 private:
  std::size_t find_register(const std::string& name) const {
    for (std::size_t r = 0; r < registers_.size(); ++r) {
      if (registers_[r].name == name) return r;
    }
    return bypass;
  }

  void capture_ir() { ir_.load(ir_capture_, ir_length_); }

  void capture_dr() {
    Register& reg = registers_[dr_register_];
    dr_.load(reg.next_capture(), reg.length);
  }

  void update_ir() { select(decode()); }

  void update_dr() {
    Register& reg = registers_[dr_register_];
    if (reg.kind == RegisterKind::storage) dr_.store(reg.latched);
  }

  // Held in Test-Logic-Reset, the reset instruction stays selected.
  void reset() { select(reset_instruction_); }

  // The instruction whose opcode the instruction register holds, or none.
  std::size_t decode() {
    ir_.store(opcode_);
    for (std::size_t i = 0; i < instructions_.size(); ++i) {
      if (instructions_[i].opcode == opcode_) return i;
    }
    return none;
  }

  void select(std::size_t instruction) {
    instruction_ = instruction;
    dr_register_ = instruction == none ? bypass : instructions_[instruction].reg;
  }

  std::size_t ir_length_;
  WireBits ir_capture_;
  ShiftRing ir_;
  ShiftRing dr_;     // holds whichever register the last Capture-DR loaded
  WireBits opcode_;  // decode buffer, kept to spare an allocation per Update-IR
  std::vector<Instruction> instructions_;
  std::vector<Register> registers_;
  std::size_t reset_instruction_ = none;
  std::size_t instruction_ = none;
  std::size_t dr_register_ = bypass;
  TapState state_ = S::test_logic_reset;
  std::optional<TapState> action_;  // what the last edge left for act()
  bool tdo_ = true;
};

SimChain::SimChain(const ChainConfig& config) {
  devices_.reserve(config.devices.size());
  for (const DeviceConfig& device : config.devices) devices_.emplace_back(device);
}

SimChain::SimChain(SimChain&&) noexcept = default;
SimChain& SimChain::operator=(SimChain&&) noexcept = default;
SimChain::~SimChain() = default;

void SimChain::drive(bool tck, bool tms, bool tdi) {
  if (tck == tck_) return;
  tck_ = tck;
  bool acting = false;
  if (tck) {
    ++rising_edges_;
    bool in = tdi;
    for (Device& device : devices_) {
      // TDO changes only on falling edges, so this is still the level from before the edge.
      const bool out = device.tdo();
      acting |= device.rising_edge(tms, in);
      in = out;
    }
  } else {
    for (Device& device : devices_) acting |= device.falling_edge();
    tdo_ = devices_.empty() ? true : devices_.back().tdo();
  }
  // Captures, updates and resets touch only their own device, so they can follow the
  // edge of the whole chain.
  if (acting) act();
}

void SimChain::act() {
  for (Device& device : devices_) device.act();
}

bool SimChain::tdo() { return tdo_; }

std::size_t SimChain::device_count() const { return devices_.size(); }

TapState SimChain::state(std::size_t device) const { return devices_.at(device).state(); }

std::string_view SimChain::instruction(std::size_t device) const { return devices_.at(device).instruction(); }

std::optional<BitVector> SimChain::storage_value(std::size_t device, std::string_view register_name) const {
  return devices_.at(device).storage_value(register_name);
}

}  // namespace qxb::host

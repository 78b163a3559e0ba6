// SPDX-License-Identifier: Apache-2.0
#include "sim/chain_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace qxb::sim {

BitVector to_bits(uint64_t value, std::size_t length)
{
    BitVector bits(length, false);
    for (std::size_t i = 0; i < length && i < 64; ++i) {
        bits[i] = ((value >> i) & 1u) != 0;
    }
    return bits;
}

bool operator==(const RegisterConfig &a, const RegisterConfig &b)
{
    return a.name == b.name && a.length == b.length && a.kind == b.kind && a.values == b.values;
}

bool operator==(const InstructionConfig &a, const InstructionConfig &b)
{
    return a.name == b.name && a.opcode == b.opcode && a.register_name == b.register_name;
}

bool operator==(const DeviceConfig &a, const DeviceConfig &b)
{
    return a.name == b.name && a.ir_length == b.ir_length && a.ir_capture == b.ir_capture &&
           a.instructions == b.instructions && a.registers == b.registers;
}

bool operator==(const ChainConfig &a, const ChainConfig &b)
{
    return a.bus_access_ns == b.bus_access_ns && a.devices == b.devices;
}

ChainConfig builtin_chain()
{
    DeviceConfig u1;
    u1.name = "u1";
    u1.ir_length = 8;
    u1.ir_capture = to_bits(0x01, 8);
    u1.instructions = {
        {"BYPASS", to_bits(0xFF, 8), "BYPASS"},     {"IDCODE", to_bits(0x01, 8), "IDCODE"},
        {"USERCODE", to_bits(0x03, 8), "USERCODE"}, {"STATUS", to_bits(0x04, 8), "STATUS"},
        {"DATA", to_bits(0x10, 8), "DATA"},
    };
    u1.registers = {
        {"IDCODE", 32, RegisterKind::constant, {to_bits(0x0C0FFEE1, 32)}},
        {"USERCODE", 32, RegisterKind::storage, {to_bits(0xFFFFFFFF, 32)}},
        {"STATUS", 8, RegisterKind::sequence, {to_bits(0x01, 8), to_bits(0x01, 8), to_bits(0x00, 8)}},
        {"DATA", 64, RegisterKind::storage, {to_bits(0, 64)}},
    };
    ChainConfig chain;
    chain.bus_access_ns = 100;
    chain.devices.push_back(std::move(u1));
    return chain;
}

namespace {

// Objects keep the order of the file, so the first fault found is the first in the file
// and instructions and registers keep the order they were written in.
using Json = nlohmann::ordered_json;

// Registers longer than this are taken for a typing error rather than a design.
constexpr uint64_t max_register_length = uint64_t{1} << 24;

// What the chain holds in all: every IR capture, opcode and register value, in bits.
// Four registers of the longest length; keeps a short file from claiming gigabytes.
constexpr uint64_t max_chain_bits = uint64_t{1} << 26;

// A second per register access; longer is a typing error and would make virtual
// time run out (2^64 ns) within a few billion accesses.
constexpr uint64_t max_bus_access_ns = 1000000000;

// A chain file is a description written by hand: 64 levels of nesting and 1 MiB are
// far beyond any real one, and bound the memory that a hostile file can claim.
constexpr std::size_t max_nesting = 64;
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;
// Objects keep the order of the file at the cost of a linear search per key: bounding
// their members keeps a file of one huge object from taking minutes.
constexpr std::size_t max_members = 1024;

// A fault in the chain file: where, as a path of keys and indices, and what.
struct Fault {
    std::string place;
    std::string text;
};

[[noreturn]] void fail(const std::string &place, const std::string &text)
{
    throw Fault{place, text};
}

std::string in_quotes(const std::string &text)
{
    constexpr std::size_t shown = 40;
    const std::string cut = text.size() > shown ? text.substr(0, shown - 3) + "..." : text;
    // A cut can split a UTF-8 sequence; replace rather than throw.
    return Json(cut).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A key as part of a place: as written, unless it would break the one-line message.
std::string key_text(const std::string &key)
{
    for (const char c : key) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return in_quotes(key);
    }
    return key;
}

std::string member(const std::string &place, const std::string &key)
{
    return place.empty() ? key_text(key) : place + "." + key_text(key);
}

std::string element(const std::string &place, std::size_t index)
{
    return place + "[" + std::to_string(index) + "]";
}

// A value as a message shows it: scalars as written, containers by their kind.
std::string describe(const Json &value)
{
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "an array";
    if (value.is_string())
        return in_quotes(value.get<std::string>());
    return value.dump();
}

const Json &expect_object(const Json &value, const std::string &place)
{
    if (!value.is_object())
        fail(place, describe(value) + " is not an object");
    return value;
}

void check_keys(const Json &object, const std::string &place, std::initializer_list<const char *> known)
{
    for (const auto &item : object.items()) {
        bool found = false;
        for (const char *key : known)
            found = found || item.key() == key;
        if (!found)
            fail(place, "unknown key " + in_quotes(item.key()));
    }
}

const Json &require(const Json &object, const std::string &place, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        fail(place, std::string("missing \"") + key + "\"");
    return *it;
}

uint64_t read_bus_access_ns(const Json &value, const std::string &place)
{
    // Integers too large for 64 bits arrive as floating-point numbers and fail here too.
    if (!value.is_number_unsigned())
        fail(place, describe(value) + " is not a non-negative integer");
    const uint64_t ns = value.get<uint64_t>();
    if (ns > max_bus_access_ns) {
        fail(place, describe(value) + " is too long (at most " + std::to_string(max_bus_access_ns) + " ns)");
    }
    return ns;
}

// Counts the bits of every value before it is made, so that no file can make the
// chain larger than max_chain_bits.
class BitBudget {
public:
    BitVector take(std::size_t length, const std::string &place)
    {
        if (length > max_chain_bits - used_) {
            fail(place, "the chain would hold more than " + std::to_string(max_chain_bits) + " bits in all");
        }
        used_ += length;
        return BitVector(length, false);
    }

private:
    uint64_t used_ = 0;
};

std::size_t read_length(const Json &value, const std::string &place)
{
    if (!value.is_number_unsigned() || value.get<uint64_t>() == 0) {
        fail(place, describe(value) + " is not a positive integer");
    }
    const uint64_t length = value.get<uint64_t>();
    if (length > max_register_length) {
        fail(place, describe(value) + " is too long (at most " + std::to_string(max_register_length) + " bits)");
    }
    return static_cast<std::size_t>(length);
}

// "0x" and one or more hexadecimal digits of either case; the last digit holds bits 0 to 3.
BitVector read_value(const Json &value, const std::string &place, std::size_t length, BitBudget &budget)
{
    const std::string *text = value.get_ptr<const std::string *>();
    const bool prefixed = text != nullptr && text->size() > 2 && (*text)[0] == '0' && (*text)[1] == 'x';
    if (!prefixed)
        fail(place, describe(value) + " is not a hexadecimal value");
    BitVector bits = budget.take(length, place);
    const std::size_t digits = text->size() - 2;
    for (std::size_t d = 0; d < digits; ++d) {
        const int nibble = hex_digit_value((*text)[text->size() - 1 - d]);
        if (nibble < 0)
            fail(place, describe(value) + " is not a hexadecimal value");
        for (std::size_t b = 0; b < 4; ++b) {
            if (((nibble >> b) & 1) == 0)
                continue;
            const std::size_t index = 4 * d + b;
            if (index >= length) {
                fail(place, describe(value) + " is wider than " + std::to_string(length) + " bits");
            }
            bits[index] = true;
        }
    }
    return bits;
}

RegisterConfig read_register(const std::string &name, const Json &value, const std::string &place, BitBudget &budget)
{
    if (name == bypass_register)
        fail(place, "BYPASS is built in and takes no entry");
    const Json &object = expect_object(value, place);
    check_keys(object, place, {"length", "capture", "storage", "reset", "sequence"});

    RegisterConfig reg;
    reg.name = name;
    reg.length = read_length(require(object, place, "length"), member(place, "length"));

    bool storage = false;
    if (const auto it = object.find("storage"); it != object.end()) {
        if (!it->is_boolean())
            fail(member(place, "storage"), describe(*it) + " is not true or false");
        storage = it->get<bool>();
    }
    const bool constant = object.contains("capture");
    const bool sequence = object.contains("sequence");
    const int kinds = int{constant} + int{storage} + int{sequence};
    if (kinds == 0)
        fail(place, "needs one of \"capture\", \"storage\": true or \"sequence\"");
    if (kinds > 1)
        fail(place, "has more than one of \"capture\", \"storage\": true and \"sequence\"");
    if (!storage && object.contains("reset")) {
        fail(member(place, "reset"), "only a storage register has a reset value");
    }

    if (constant) {
        reg.kind = RegisterKind::constant;
        reg.values.push_back(read_value(object.at("capture"), member(place, "capture"), reg.length, budget));
    } else if (storage) {
        reg.kind = RegisterKind::storage;
        const auto reset = object.find("reset");
        reg.values.push_back(reset == object.end() ? budget.take(reg.length, member(place, "length"))
                                                   : read_value(*reset, member(place, "reset"), reg.length, budget));
    } else {
        reg.kind = RegisterKind::sequence;
        const std::string list_place = member(place, "sequence");
        const Json &list = object.at("sequence");
        if (!list.is_array())
            fail(list_place, describe(list) + " is not an array");
        if (list.empty())
            fail(list_place, "the list is empty");
        for (std::size_t i = 0; i < list.size(); ++i) {
            reg.values.push_back(read_value(list[i], element(list_place, i), reg.length, budget));
        }
    }
    return reg;
}

// What the instructions of a device are checked against, found in logarithmic time:
// a file of thousands of instructions must not take quadratic time.
struct DeviceNames {
    std::set<std::string> registers;
    std::map<BitVector, std::string> opcodes;  // to the instruction that has it
};

InstructionConfig read_instruction(const std::string &name, const Json &value, const std::string &place,
                                   const DeviceConfig &device, BitBudget &budget, DeviceNames &names)
{
    const Json &object = expect_object(value, place);
    check_keys(object, place, {"opcode", "register"});

    InstructionConfig instruction;
    instruction.name = name;
    const std::string opcode_place = member(place, "opcode");
    const Json &opcode = require(object, place, "opcode");
    instruction.opcode = read_value(opcode, opcode_place, device.ir_length, budget);
    if (const auto other = names.opcodes.find(instruction.opcode); other != names.opcodes.end()) {
        fail(opcode_place, describe(opcode) + " is also the opcode of " + key_text(other->second));
    }

    const std::string register_place = member(place, "register");
    const Json &reg = require(object, place, "register");
    if (!reg.is_string())
        fail(register_place, describe(reg) + " is not a register name");
    instruction.register_name = reg.get<std::string>();
    const bool known =
        instruction.register_name == bypass_register || names.registers.count(instruction.register_name) != 0;
    if (!known)
        fail(register_place, "the device has no register " + in_quotes(instruction.register_name));
    names.opcodes.emplace(instruction.opcode, name);
    return instruction;
}

DeviceConfig read_device(const Json &value, const std::string &place, BitBudget &budget)
{
    const Json &object = expect_object(value, place);
    check_keys(object, place, {"name", "ir_length", "ir_capture", "instructions", "registers"});

    DeviceConfig device;
    const Json &name = require(object, place, "name");
    if (!name.is_string())
        fail(member(place, "name"), describe(name) + " is not a string");
    device.name = name.get<std::string>();
    device.ir_length = read_length(require(object, place, "ir_length"), member(place, "ir_length"));
    device.ir_capture =
        read_value(require(object, place, "ir_capture"), member(place, "ir_capture"), device.ir_length, budget);

    // Registers first, so that instructions can be checked against them.
    DeviceNames names;
    if (const auto it = object.find("registers"); it != object.end()) {
        const std::string registers_place = member(place, "registers");
        for (const auto &item : expect_object(*it, registers_place).items()) {
            device.registers.push_back(
                read_register(item.key(), item.value(), member(registers_place, item.key()), budget));
            names.registers.insert(item.key());
        }
    }
    if (const auto it = object.find("instructions"); it != object.end()) {
        const std::string instructions_place = member(place, "instructions");
        for (const auto &item : expect_object(*it, instructions_place).items()) {
            device.instructions.push_back(read_instruction(
                item.key(), item.value(), member(instructions_place, item.key()), device, budget, names));
        }
    }
    return device;
}

ChainConfig read_chain(const Json &root)
{
    expect_object(root, "");
    check_keys(root, "", {"bus_access_ns", "devices"});

    ChainConfig chain;
    if (const auto it = root.find("bus_access_ns"); it != root.end()) {
        chain.bus_access_ns = read_bus_access_ns(*it, "bus_access_ns");
    }
    const Json &devices = require(root, "", "devices");
    if (!devices.is_array())
        fail("devices", describe(devices) + " is not an array");
    if (devices.empty())
        fail("devices", "the list is empty");
    BitBudget budget;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        chain.devices.push_back(read_device(devices[i], element("devices", i), budget));
    }
    return chain;
}

// The parser keeps the last of two equal keys without a word; a copied entry whose name
// was not changed would silently replace the first. This follows the parse to catch it,
// refuses nesting deeper than max_nesting, and knows the place of the value being read.
// Each open level keeps only its own keys: memory stays linear in the file.
class ParseFollower {
public:
    bool on_event(Json::parse_event_t event, const Json &parsed)
    {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (levels_.size() == max_nesting) {
                fail(place(), "nested deeper than " + std::to_string(max_nesting) + " levels");
            }
            levels_.push_back({event == Json::parse_event_t::array_start, 0, {}, {}});
            break;
        case Json::parse_event_t::key: {
            Level &level = levels_.back();
            level.key = parsed.get<std::string>();
            if (!level.keys.insert(level.key).second) {
                fail(place_of(levels_.size() - 1), "duplicate key " + in_quotes(level.key));
            }
            if (level.keys.size() > max_members) {
                fail(place_of(levels_.size() - 1), "more than " + std::to_string(max_members) + " members");
            }
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            levels_.pop_back();
            element_done();
            break;
        case Json::parse_event_t::value:
            element_done();
            break;
        }
        return true;
    }

    // The place of the value being read: the current member or element of each open level.
    std::string place() const { return place_of(levels_.size()); }

private:
    struct Level {
        bool array;
        std::size_t index;  // of the next element, in an array
        std::string key;    // of the current member, in an object
        std::set<std::string> keys;
    };

    // The place inside the first `count` open levels.
    std::string place_of(std::size_t count) const
    {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            const Level &level = levels_[i];
            text = level.array ? element(text, level.index) : member(text, level.key);
        }
        return text;
    }

    void element_done()
    {
        if (!levels_.empty() && levels_.back().array)
            ++levels_.back().index;
    }

    std::vector<Level> levels_;
};

// "LINE:COLUMN: what" of a parse error; byte is the 1-based offset of the last byte read.
std::string syntax_error(const std::string &text, const nlohmann::json::parse_error &e)
{
    const std::size_t before = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;  // 0-based offset of the first byte of the line
    for (std::size_t i = 0; i < before; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const std::size_t column = before - line_start + 1;

    // The library's text starts with its own id and position; keep only the fault.
    std::string what = e.what();
    const std::size_t at = what.find("column ");
    const std::size_t colon = at == std::string::npos ? std::string::npos : what.find(": ", at);
    if (colon != std::string::npos) {
        what.erase(0, colon + 2);
    } else if (const std::size_t bracket = what.find("] "); bracket != std::string::npos) {
        what.erase(0, bracket + 2);
    }
    return std::to_string(line) + ":" + std::to_string(column) + ": " + what;
}

ChainLoad refused(std::string message)
{
    return ChainLoad{std::nullopt, std::move(message)};
}

std::string fault_message(const std::string &file_name, const Fault &fault)
{
    return file_name + ": " + (fault.place.empty() ? std::string("top level") : fault.place) + ": " + fault.text;
}

// The library's text without its "[json.exception.NAME.ID] " prefix.
std::string library_text(const nlohmann::json::exception &e)
{
    std::string what = e.what();
    if (const std::size_t bracket = what.find("] ");
        what.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) {
        what.erase(0, bracket + 2);
    }
    return what;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

ChainLoad parse_chain(const std::string &text, const std::string &file_name)
{
    ParseFollower follower;
    try {
        const Json root = Json::parse(text, [&follower](int, Json::parse_event_t event, Json &parsed) {
            return follower.on_event(event, parsed);
        });
        return ChainLoad{read_chain(root), {}};
    } catch (const nlohmann::json::parse_error &e) {
        return refused(file_name + ":" + syntax_error(text, e));
    } catch (const nlohmann::json::exception &e) {
        // A number beyond the range of a double, and whatever else the library refuses.
        return refused(fault_message(file_name, Fault{follower.place(), library_text(e)}));
    } catch (const Fault &fault) {
        return refused(fault_message(file_name, fault));
    }
}

// Only a regular file of at most max_file_bytes: a device or a FIFO could give bytes
// without end or block the start of the run.
ChainLoad load_chain_file(const std::string &path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return refused(path + ": cannot open: " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return refused(path + ": cannot read: " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return refused(path + ": cannot read: " + std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode))
        return refused(path + ": cannot read: not a regular file");
    const std::string too_large = path + ": cannot read: larger than " + std::to_string(max_file_bytes) + " bytes";
    if (static_cast<uint64_t>(info.st_size) > max_file_bytes)
        return refused(too_large);

    // Room for the file as it is and one byte more, which shows a file that grows while it
    // is read; it then gets more, up to one byte past the bound.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (got > max_file_bytes)
                break;
            text.resize(std::min(2 * got, max_file_bytes + 1));
        }
        const ssize_t n = ::read(file.get(), &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(path + ": cannot read: " + std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_file_bytes)
        return refused(too_large);
    text.resize(got);
    return parse_chain(text, path);
}

}  // namespace qxb::sim

// SPDX-License-Identifier: Apache-2.0
#include "sim/chain_config.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qxb::sim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The example chain file of the virtual board's documentation.
constexpr const char *example_chain = R"({
  "bus_access_ns": 100,
  "devices": [
    {
      "name": "u1",
      "ir_length": 8,
      "ir_capture": "0x01",
      "instructions": {
        "BYPASS":   {"opcode": "0xFF", "register": "BYPASS"},
        "IDCODE":   {"opcode": "0x01", "register": "IDCODE"},
        "USERCODE": {"opcode": "0x03", "register": "USERCODE"},
        "STATUS":   {"opcode": "0x04", "register": "STATUS"},
        "DATA":     {"opcode": "0x10", "register": "DATA"}
      },
      "registers": {
        "IDCODE":   {"length": 32, "capture": "0x0C0FFEE1"},
        "USERCODE": {"length": 32, "storage": true, "reset": "0xFFFFFFFF"},
        "STATUS":   {"length": 8, "sequence": ["0x01", "0x01", "0x00"]},
        "DATA":     {"length": 64, "storage": true, "reset": "0x0"}
      }
    }
  ]
}
)";

// `depth` arrays, one inside the other, around a 0.
std::string nested_arrays(std::size_t depth)
{
    // A depth of 2 gives "[[0]]". Inside an object the whole text is one level deeper than this
    // count, which matters for tests at the nesting limit.
    return std::string(depth, '[') + "0" + std::string(depth, ']');
}

// `count` one-bit registers R0, R1, ... as members of an object.
std::string many_registers(std::size_t count)
{
    // Numbering starts at 0, so 1024 registers end with R1023. Each is a storage register, which
    // needs no value, so the text stays short and every entry is valid on its own.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "\"R" : ", \"R") + std::to_string(i) + R"(": {"length": 1, "storage": true})";
    }
    return text;
}

// `count` devices, each with an IR of `ir_length` bits.
std::string devices_with_ir(std::size_t count, std::size_t ir_length)
{
    std::string text = R"({"devices": [)";
    for (std::size_t i = 0; i < count; ++i) {
        // The capture value "0x1" fits any IR of at least one bit, so the size of the chain is the
        // only thing such a file can be refused for.
        text += (i == 0 ? "" : ", ") + std::string(R"({"name": "u)") + std::to_string(i) + R"(", "ir_length": )" +
                std::to_string(ir_length) + R"(, "ir_capture": "0x1"})";
    }
    return text + "]}";
}

// Suite, test name and process id keep tests that run at the same time in separate processes from
// using each other's files. Call it only while a test runs, since current_test_info() is null
// otherwise.
std::string temp_path(const std::string &name)
{
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." + std::to_string(::getpid()) +
           "." + name;
}

// A file of one device with a 2-bit IR; `rest` adds members to the device.
std::string one_device(const std::string &rest)
{
    // The text is put in after a complete member, so `rest` must start with a comma or be empty.
    // The device takes the first place in the list, which is why the messages below speak of
    // devices[0].
    return R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": "0x1")" + rest + "}]}";
}

// Holds the documented example and the chain built into the program to each other: whoever changes
// one must change the other.
TEST(ChainFileTest, ExampleFileIsTheBuiltinChain)
{
    const std::string path = temp_path("chain.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path) << example_chain;
    const ChainLoad load = load_chain_file(path);
    // Removed before the assertion, which would leave the test at once and the file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(load.config) << load.error;
    EXPECT_TRUE(*load.config == builtin_chain());
}

// The largest object that is accepted. The table of faults below has the same text with 1025
// members, which is refused, so the two tests together fix the limit.
TEST(ChainFileTest, AnObjectHoldsUpTo1024Members)
{
    const ChainLoad load = parse_chain(one_device(R"(, "registers": {)" + many_registers(1024) + "}"), "c.json");
    ASSERT_TRUE(load.config) << load.error;
    EXPECT_EQ(load.config->devices[0].registers.size(), 1024u);
    // The last name shows that registers keep the order of the file and are not sorted: sorted as
    // text, R999 would be last.
    EXPECT_EQ(load.config->devices[0].registers[1023].name, "R1023");
}

TEST(ChainFileTest, OptionalMembersTakeTheirDefaults)
{
    // Leaves out bus_access_ns, the instructions and the register's reset value, so each of these
    // must come from a default.
    const ChainLoad load = parse_chain(one_device(R"(, "registers": {"R": {"length": 3, "storage": true}})"), "c.json");
    ASSERT_TRUE(load.config) << load.error;
    EXPECT_EQ(load.config->bus_access_ns, 100u);
    const DeviceConfig &device = load.config->devices.at(0);
    EXPECT_TRUE(device.instructions.empty());
    ASSERT_EQ(device.registers.size(), 1u);
    EXPECT_EQ(device.registers[0].kind, RegisterKind::storage);
    // A storage register without a reset value starts with all bits 0, held as a single value of
    // the register's full length.
    EXPECT_EQ(device.registers[0].values, std::vector<BitVector>{BitVector(3, false)});
}

// Bit 0 of a vector is the lowest bit of the number, that is, the last digit's. 0xaBc shows it: C
// sets bits 2 and 3, B sets 4, 5 and 7, and A sets 9 and 11. Digits in either case are accepted.
TEST(ChainFileTest, HexValuesOfAnyLengthAreReadLeastSignificantBitFirst)
{
    // The 65-bit value has its highest bit just past what a 64-bit integer holds, so a reader that
    // went through such an integer would lose it.
    const struct {
        const char *value;
        std::size_t length;
        std::vector<std::size_t> set_bits;
    } cases[] = {
        {"0x1", 1, {0}},
        {"0xA", 4, {1, 3}},
        {"0xaBc", 12, {2, 3, 4, 5, 7, 9, 11}},
        {"0x0001", 1, {0}},  // leading zeros may go past the length
        {"0x10000000000000001", 65, {0, 64}},
    };
    for (const auto &c : cases) {
        const std::string text = one_device(R"(, "registers": {"R": {"length": )" + std::to_string(c.length) +
                                            R"(, "capture": ")" + c.value + R"("}})");
        const ChainLoad load = parse_chain(text, "c.json");
        ASSERT_TRUE(load.config) << c.value << ": " << load.error;
        // Starts with all bits 0 and the register's exact length, so the comparison also catches a
        // wrong length and any extra bit.
        BitVector expected(c.length, false);
        for (const std::size_t bit : c.set_bits)
            expected[bit] = true;
        EXPECT_EQ(load.config->devices[0].registers[0].values[0], expected) << c.value;
    }
}

// Each text is refused, and the message gives the place as a path from the top, such as
// devices[0].registers.R.length, then the fault. Several texts have their fault in a later device
// or entry, so a place that always named the first would be noticed.
TEST(ChainFileTest, FaultsNameTheFileThePlaceAndTheFault)
{
    // The total for the chain is 67108864 = 4 x 16777216 bits. Devices 0 to 3 fill it, so
    // devices[4] is refused; with a 2-bit IR counted first, the fourth value of a sequence already
    // goes over; and an IR with three registers of that size fits exactly, so the single bit of D
    // is the one too many.
    const struct {
        std::string text;
        // Only the start of the message is compared, so it may go on with more detail. A syntax
        // error gives line and column: in ":3:29" the column is that of the last character of
        // "ir_length", the token found where a comma was needed.
        std::string message;  // after the file name
    } cases[] = {
        // JSON syntax, placed by line and column
        {"", ":1:1: syntax error"},
        {"{\n  \"devices\": [\n    {\"name\": \"u1\" \"ir_length\": 2}]}", ":3:29: syntax error"},
        {R"({"devices": [{"name": "u1", "name": "u2"}]})", ": devices[0]: duplicate key \"name\""},
        {R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": "0x1",
                        "registers": {"S": {"length": 2, "sequence": ["0x1", "0x2"]}}},
                       {"name": "u2", "ir_length": 2, "ir_capture": "0x1",
                        "instructions": {"A": {"opcode": "0x1", "register": "BYPASS"},
                                         "A": {"opcode": "0x2", "register": "BYPASS"}}}]})",
         ": devices[1].instructions: duplicate key \"A\""},
        // the top level
        {"[]", ": top level: an array is not an object"},
        {R"({"devices": [], "bus_acces_ns": 5})", ": top level: unknown key \"bus_acces_ns\""},
        {"{}", ": top level: missing \"devices\""},
        {R"({"devices": []})", ": devices: the list is empty"},
        {R"({"devices": {}})", ": devices: an object is not an array"},
        {R"({"bus_access_ns": -1, "devices": []})", ": bus_access_ns: -1 is not a non-negative integer"},
        {R"({"bus_access_ns": "100", "devices": []})", ": bus_access_ns: \"100\" is not a non-negative integer"},
        // numbers the library cannot hold, and times that would make virtual time wrap
        {R"({"bus_access_ns": 1e400, "devices": []})", ": bus_access_ns: number overflow parsing '1e400'"},
        {R"({"devices": [{"name": "u1", "ir_length": -1e999}]})", ": devices[0].ir_length: number overflow"},
        {R"({"bus_access_ns": 18446744073709551615, "devices": []})",
         ": bus_access_ns: 18446744073709551615 is too long (at most 1000000000 ns)"},
        {R"({"bus_access_ns": 1000000001, "devices": []})", ": bus_access_ns: 1000000001 is too long"},
        // nesting: refused past 64 levels, before the parser builds anything deeper
        {R"({"devices": )" + nested_arrays(63) + "}", ": devices[0]: an array is not an object"},
        {R"({"devices": )" + nested_arrays(64) + "}",
         [] {
             // The outer object is level 1 and the devices list level 2, so the 64th array is
             // level 65 and the first one refused. Its place is "devices" followed by 63 times
             // "[0]". One array less makes exactly 64 levels, and that text is refused only
             // because devices[0] is not an object.
             std::string place = ": devices";
             for (int i = 0; i < 63; ++i)
                 place += "[0]";
             return place + ": nested deeper than 64 levels";
         }()},
        {nested_arrays(40000), ": [0][0]"},
        // members of one object: the parser keeps their order with a linear search each
        {one_device(R"(, "registers": {)" + many_registers(1025) + "}"),
         ": devices[0].registers: more than 1024 members"},
        // the bits that the whole chain holds
        {devices_with_ir(1000, 1 << 24),
         ": devices[4].ir_capture: the chain would hold more than 67108864 bits in all"},
        {one_device(R"(, "registers": {"R": {"length": 16777216, "sequence": ["0x0", "0x0", "0x0", "0x0"]}})"),
         ": devices[0].registers.R.sequence[3]: the chain would hold more than"},
        {R"({"devices": [{"name": "u1", "ir_length": 16777216, "ir_capture": "0x1",
                        "registers": {"A": {"length": 16777216, "storage": true},
                                      "B": {"length": 16777216, "storage": true},
                                      "C": {"length": 16777216, "storage": true},
                                      "D": {"length": 1, "storage": true}}}]})",
         ": devices[0].registers.D.length: the chain would hold more than"},  // 2^26 bits are the most
        // devices
        {R"({"devices": [5]})", ": devices[0]: 5 is not an object"},
        {one_device(R"(, "ir_lenght": 2)"), ": devices[0]: unknown key \"ir_lenght\""},
        {R"({"devices": [{"ir_length": 2, "ir_capture": "0x1"}]})", ": devices[0]: missing \"name\""},
        {R"({"devices": [{"name": "u1", "ir_capture": "0x1"}]})", ": devices[0]: missing \"ir_length\""},
        {R"({"devices": [{"name": "u1", "ir_length": 0, "ir_capture": "0x1"}]})",
         ": devices[0].ir_length: 0 is not a positive integer"},
        {R"({"devices": [{"name": "u1", "ir_length": -2, "ir_capture": "0x1"}]})",
         ": devices[0].ir_length: -2 is not a positive integer"},
        {R"({"devices": [{"name": "u1", "ir_length": 2.5, "ir_capture": "0x1"}]})",
         ": devices[0].ir_length: 2.5 is not a positive integer"},
        {R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": "0x4"}]})",
         ": devices[0].ir_capture: \"0x4\" is wider than 2 bits"},
        {R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": "1"}]})",
         ": devices[0].ir_capture: \"1\" is not a hexadecimal value"},
        {R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": "0x"}]})",
         ": devices[0].ir_capture: \"0x\" is not a hexadecimal value"},
        {R"({"devices": [{"name": "u1", "ir_length": 2, "ir_capture": 1}]})",
         ": devices[0].ir_capture: 1 is not a hexadecimal value"},
        // instructions
        {one_device(R"(, "instructions": {"A": {"opcode": "0x4", "register": "BYPASS"}})"),
         ": devices[0].instructions.A.opcode: \"0x4\" is wider than 2 bits"},
        {one_device(R"(, "instructions": {"A": {"register": "BYPASS"}})"),
         ": devices[0].instructions.A: missing \"opcode\""},
        {one_device(R"(, "instructions": {"A": {"opcode": "0x1", "register": "DAT"}})"),
         ": devices[0].instructions.A.register: the device has no register \"DAT\""},
        {one_device(R"(, "instructions": {"A": {"opcode": "0x1", "register": "BYPASS"},
                                        "B": {"opcode": "0x01", "register": "BYPASS"}})"),
         ": devices[0].instructions.B.opcode: \"0x01\" is also the opcode of A"},
        // registers
        {one_device(R"(, "registers": {"BYPASS": {"length": 1, "capture": "0x0"}})"),
         ": devices[0].registers.BYPASS: BYPASS is built in and takes no entry"},
        {one_device(R"(, "registers": {"R\nx": {"length": 4}})"),
         ": devices[0].registers.\"R\\nx\": needs one of"},  // keeps the message on one line
        {one_device(R"(, "registers": {"R": {"lenght": 4, "capture": "0x0"}})"),
         ": devices[0].registers.R: unknown key \"lenght\""},
        {one_device(R"(, "registers": {"R": {"capture": "0x0"}})"), ": devices[0].registers.R: missing \"length\""},
        {one_device(R"(, "registers": {"R": {"length": 20000000, "capture": "0x0"}})"),
         ": devices[0].registers.R.length: 20000000 is too long"},
        {one_device(R"(, "registers": {"R": {"length": 4, "storage": false}})"),
         ": devices[0].registers.R: needs one of \"capture\", \"storage\": true or \"sequence\""},
        {one_device(R"(, "registers": {"R": {"length": 4, "capture": "0x0", "sequence": ["0x0"]}})"),
         ": devices[0].registers.R: has more than one of"},
        {one_device(R"(, "registers": {"R": {"length": 4, "storage": "yes"}})"),
         ": devices[0].registers.R.storage: \"yes\" is not true or false"},
        {one_device(R"(, "registers": {"R": {"length": 4, "capture": "0x0", "reset": "0x0"}})"),
         ": devices[0].registers.R.reset: only a storage register has a reset value"},
        {one_device(R"(, "registers": {"R": {"length": 4, "capture": "0x10"}})"),
         ": devices[0].registers.R.capture: \"0x10\" is wider than 4 bits"},
        {one_device(R"(, "registers": {"R": {"length": 4, "storage": true, "reset": "0x1F"}})"),
         ": devices[0].registers.R.reset: \"0x1F\" is wider than 4 bits"},
        {one_device(R"(, "registers": {"R": {"length": 4, "sequence": []}})"),
         ": devices[0].registers.R.sequence: the list is empty"},
        {one_device(R"(, "registers": {"STATUS": {"length": 8, "sequence": ["0x01", "0x01", "0xZ1"]}})"),
         ": devices[0].registers.STATUS.sequence[2]: \"0xZ1\" is not a hexadecimal value"},
    };
    for (const auto &c : cases) {
        // The name is used for the messages only; the text comes from memory and no file of that
        // name is needed.
        const ChainLoad load = parse_chain(c.text, "chain.json");
        // A fault must leave no configuration at all, not one filled up to the point of the fault.
        EXPECT_FALSE(load.config) << c.text;
        EXPECT_THAT(load.error, StartsWith("chain.json" + c.message)) << c.text;
        // Names from the file can hold a newline, as the register "R\nx" does. They must be shown
        // quoted and escaped so that the message stays on one line.
        EXPECT_THAT(load.error, Not(HasSubstr("\n"))) << c.text;
    }
}

// Tests load_chain_file's own checks, made before the text is parsed: whether the path opens, what
// kind of file it is, and its size.
TEST(ChainFileTest, OnlyARegularFileOfAtMostOneMebibyteIsRead)
{
    const std::string missing = temp_path("missing.json");
    const std::string directory = ::testing::TempDir();
    const std::string fifo = temp_path("fifo.json");
    // Clears away a pipe left by an earlier run that used the same process id, since mkfifo fails
    // if the name exists.
    std::remove(fifo.c_str());
    // Without the pipe its case would only test a missing file, so the test stops here if it
    // cannot be made.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Spaces are valid JSON around the chain: only the size decides.
    const std::string largest = temp_path("largest.json");
    // Fills the file to exactly 2^20 = 1048576 bytes, the largest size allowed.
    std::ofstream(largest) << example_chain << std::string((1u << 20) - std::string(example_chain).size(), ' ');
    const std::string too_large = temp_path("too_large.json");
    // The same contents with one more space, 1048577 bytes, which must be refused although the
    // JSON in it is valid.
    std::ofstream(too_large) << example_chain << std::string((1u << 20) - std::string(example_chain).size() + 1, ' ');

    // /dev/zero never ends, so a loader that read up to the end of the file would not come back;
    // like the pipe, it must be refused for its kind.
    const struct {
        std::string path;
        std::string error;  // empty: loads
    } cases[] = {
        {missing, missing + ": cannot open: No such file or directory"},
        {directory, directory + ": cannot read: Is a directory"},
        {fifo, fifo + ": cannot read: not a regular file"},  // must not wait for a writer
        {"/dev/zero", "/dev/zero: cannot read: not a regular file"},
        {largest, ""},
        {too_large, too_large + ": cannot read: larger than 1048576 bytes"},
    };
    for (const auto &c : cases) {
        const ChainLoad load = load_chain_file(c.path);
        // Here the whole message is compared, with the system's own words for the error, unlike
        // the table of faults, which compares only the start.
        EXPECT_EQ(load.error, c.error) << c.path;
        // Either a configuration or an error comes back, not both and not neither.
        EXPECT_EQ(load.config.has_value(), c.error.empty()) << c.path;
    }
    // Only the files made here are removed: the directory is the shared one for temporary files,
    // and the missing file was never created.
    for (const std::string &path : {fifo, largest, too_large})
        std::remove(path.c_str());
}

}  // namespace
}  // namespace qxb::sim

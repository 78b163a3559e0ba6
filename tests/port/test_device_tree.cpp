// SPDX-License-Identifier: Apache-2.0
#include "port/device_tree.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qxb::port {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string trees = QXB_DEVICE_TREES;

// Big-endian 32-bit cells, as the files of a device tree hold them.
std::string cells(std::initializer_list<uint32_t> values)
{
    // Most significant byte first, whatever the host's order: 0x4 becomes the bytes 00 00 00 04.
    // The zero bytes are kept because the string carries its own length.
    std::string bytes;
    for (const uint32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((v >> shift) & 0xFF);
    return bytes;
}

// A translated address can need more than 32 bits: in the 460ex tree 0xEF600B00 comes out as
// 0x4EF600B00, while the flat and root-level trees give it back unchanged. A unit with no node
// yields an error and no address.
TEST(DeviceTree, GpioAddressIsTranslatedThroughEveryBus)
{
    const struct {
        std::string tree;
        uint32_t unit;
        std::optional<uint64_t> address;
        // Follows the trees' folder and a slash in the expected message; empty when the lookup
        // must succeed.
        std::string error;
    } cases[] = {
        {"460ex", 0xEF600B00u, 0x4EF600B00ull, ""},
        {"460ex", 0xEF600C00u, 0x4EF600C00ull, ""},
        {"460ex/", 0xEF600B00u, 0x4EF600B00ull, ""},
        {"flat", 0xEF600B00u, 0xEF600B00ull, ""},
        {"root-level", 0xEF600B00u, 0xEF600B00ull, ""},
        {"460ex", 0xEF600D00u, std::nullopt, "460ex: no GPIO controller node at 0xEF600D00"},
        {"missing", 0xEF600B00u, std::nullopt, "missing: no GPIO controller node at 0xEF600B00"},
    };
    for (const auto &c : cases) {
        const PhysicalAddress found = gpio_physical_address(trees + "/" + c.tree, c.unit);
        EXPECT_EQ(found.address, c.address) << c.tree << " " << std::hex << c.unit;
        if (c.error.empty())
            EXPECT_EQ(found.error, "") << c.tree;
        else
            EXPECT_EQ(found.error, trees + "/" + c.error) << c.tree;
    }
}

// The 460EX tree with one property replaced (or removed, without bytes).
TEST(DeviceTree, OddTreesAreRefusedNamingTheProperty)
{
    // A ranges entry here is the child address, the parent address and a size. The first case maps
    // 0x4_00000000 to 0x8_00000000 over 0xF0000000 bytes, so 0x4EF600B00, at offset 0xEF600B00,
    // lands on 0x8EF600B00. The opb entry from 0xb0000000 with size 0x10000000 ends before
    // 0xc0000000 and so misses 0xef600b00.
    const struct {
        std::string property;
        // No value leaves the property's file out of the copy.
        std::optional<std::string> bytes;
        std::optional<uint64_t> address;
        std::string error;  // after the copy's path
    } cases[] = {
        // a second translation above the first: every bus counts
        {"plb/ranges", cells({0x4, 0x0, 0x8, 0x0, 0xF0000000}), 0x8EF600B00ull, ""},
        {"plb/ranges", cells({0x0, 0x0, 0x0, 0x0, 0xF0000000}), std::nullopt,
         "/plb/ranges: no entry holds 0x4ef600b00"},
        {"plb/opb/ranges", std::nullopt, std::nullopt,
         "/plb/opb: no \"ranges\": its addresses do not reach the processor"},
        {"plb/opb/ranges", cells({0xb0000000, 0x4, 0xb0000000, 0x10000000}), std::nullopt,
         "/plb/opb/ranges: no entry holds 0xef600b00"},
        {"plb/opb/ranges", cells({0xb0000000, 0x4, 0xb0000000}), std::nullopt,
         "/plb/opb/ranges: 3 cells are not whole entries of 4"},
        {"plb/opb/#address-cells", cells({3}), std::nullopt, "/plb/opb/#address-cells: not a count of 1 to 2 cells"},
        {"plb/opb/#size-cells", std::string("\x01", 1), std::nullopt,
         "/plb/opb/#size-cells: 1 bytes are not whole 32-bit cells"},
        {"plb/opb/gpio@ef600b00/reg", cells({0xef600b00}), std::nullopt,
         "/plb/opb/gpio@ef600b00/reg: 1 cells do not hold an address of 1 and a size of 1"},
        {"plb/opb/gpio@ef600b00/reg", cells({0xef600c00, 0x48}), std::nullopt,
         "/plb/opb/gpio@ef600b00/reg: the address does not match the node's name"},
        {"plb/opb/gpio@ef600b00/reg", std::nullopt, std::nullopt, "/plb/opb/gpio@ef600b00: no \"reg\""},
    };
    // The process id keeps test processes running at the same time out of each other's copy.
    const fs::path copy = fs::path(::testing::TempDir()) / ("qxb-device-tree-" + std::to_string(::getpid()));
    for (const auto &c : cases) {
        // Each case starts from the unchanged tree; the copy below would also fail on files left
        // by the case before.
        fs::remove_all(copy);
        fs::copy(trees + "/460ex", copy, fs::copy_options::recursive);
        fs::remove(copy / c.property);
        // The temporary stream closes at the end of its statement, so the bytes are in the file
        // before the lookup reads it.
        if (c.bytes)
            std::ofstream(copy / c.property, std::ios::binary) << *c.bytes;
        const PhysicalAddress found = gpio_physical_address(copy.string(), 0xEF600B00u);
        EXPECT_EQ(found.address, c.address) << c.property;
        if (c.error.empty())
            EXPECT_EQ(found.error, "") << c.property;
        else
            EXPECT_EQ(found.error, copy.string() + c.error) << c.property;
    }
    // The checks above are EXPECTs, so a mismatch still reaches this cleanup.
    fs::remove_all(copy);
}

}  // namespace
}  // namespace qxb::port

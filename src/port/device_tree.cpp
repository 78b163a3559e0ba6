// SPDX-License-Identifier: Apache-2.0
#include "port/device_tree.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qxb::port {

namespace fs = std::filesystem;

namespace {

// A failed step of the walk; the message names the node or property.
struct TreeFault {
    std::string text;
};

// The contents of a property, or nothing where the node does not have it.
std::optional<std::vector<uint8_t>> property(const fs::path &node, const char *name)
{
    std::error_code ec;
    const fs::path path = node / name;
    // Using the error code rather than an exception, a path that cannot be examined counts as
    // absent, just like a missing one or a folder of that name.
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw TreeFault{path.string() + ": cannot read"};
    return bytes;
}

// Splits a property into big-endian 32-bit cells; `node` and `name` serve only the fault's text.
// An empty property gives an empty vector, so callers must check the length before they index.
std::vector<uint32_t> cells(const fs::path &node, const char *name, const std::vector<uint8_t> &bytes)
{
    if (bytes.size() % 4 != 0)
        throw TreeFault{(node / name).string() + ": " + std::to_string(bytes.size()) +
                        " bytes are not whole 32-bit cells"};
    std::vector<uint32_t> out;
    // Shifts build each cell whatever the host's byte order: the bytes EF 60 0B 00 become
    // 0xEF600B00.
    for (size_t i = 0; i < bytes.size(); i += 4)
        out.push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 |
                      bytes[i + 3]);
    return out;
}

// #address-cells or #size-cells of a node; absent, they are 2 and 1. Addresses and sizes
// of more than two cells do not fit the processor's 64 bits and are refused.
uint32_t cell_count(const fs::path &node, const char *name, uint32_t absent, uint32_t least)
{
    const auto bytes = property(node, name);
    if (!bytes)
        return absent;
    const std::vector<uint32_t> value = cells(node, name, *bytes);
    // The bounds matter to the callers: at most two cells keep number() within 64 bits, and a
    // `least` of 1 for addresses keeps the entry length in through_ranges() from being zero.
    if (value.size() != 1 || value[0] < least || value[0] > 2)
        throw TreeFault{(node / name).string() + ": not a count of " + std::to_string(least) + " to 2 cells"};
    return value[0];
}

// Both members are lengths in 32-bit cells, not bytes: `address` is 1 or 2, `size` is 0 to 2.
struct Cells {
    uint32_t address;
    uint32_t size;
};

// The #address-cells and #size-cells that a bus node gives to its children.
Cells child_cells(const fs::path &bus)
{
    return {cell_count(bus, "#address-cells", 2, 1), cell_count(bus, "#size-cells", 1, 0)};
}

// Joins `count` cells from `at` on, most significant first: {0x4, 0xEF600000} gives 0x4EF600000. A
// count of 0 gives 0. The caller must have made sure that the cells exist.
uint64_t number(const std::vector<uint32_t> &value, size_t at, uint32_t count)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        n = n << 32 | value[at + i];
    return n;
}

// An address on the bus that `bus` provides, as seen on the bus of its parent.
uint64_t through_ranges(const fs::path &bus, uint64_t address)
{
    const auto bytes = property(bus, "ranges");
    // Absent and empty are different cases: without the property nothing is translated and the
    // walk fails, while an empty one maps each address to itself.
    if (!bytes)
        throw TreeFault{bus.string() + ": no \"ranges\": its addresses do not reach the processor"};
    if (bytes->empty())
        return address;  // the same addresses on both sides
    const Cells own = child_cells(bus);
    const Cells parent = child_cells(bus.parent_path());
    // An entry is the child address, the parent address and the size. The parent address is
    // counted in the parent's cells, the other two in the bus's own; with counts of 1, 2 and 1 an
    // entry takes 4 cells.
    const uint32_t entry = own.address + parent.address + own.size;
    const std::vector<uint32_t> value = cells(bus, "ranges", *bytes);
    if (value.size() % entry != 0)
        throw TreeFault{(bus / "ranges").string() + ": " + std::to_string(value.size()) +
                        " cells are not whole entries of " + std::to_string(entry)};
    for (size_t at = 0; at < value.size(); at += entry) {
        const uint64_t child = number(value, at, own.address);
        const uint64_t to = number(value, at + own.address, parent.address);
        const uint64_t size = number(value, at + own.address + parent.address, own.size);
        // The first entry that holds the address wins. Comparing the offset with the size avoids
        // computing child + size, which could overflow, and the last test refuses a result beyond
        // 64 bits. With child 0xEF600000, parent 0x4EF600000 and size 0x10000, the address
        // 0xEF600B00 has offset 0xB00 and becomes 0x4EF600B00. A size of 0 matches nothing.
        if (address >= child && address - child < size && address - child <= UINT64_MAX - to)
            return to + (address - child);
    }
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
    throw TreeFault{(bus / "ranges").string() + ": no entry holds " + text};
}

// The first node below `root` named gpio...@<unit>, in a stable order.
std::optional<fs::path> find_gpio(const fs::path &root, uint32_t unit)
{
    char suffix[16];
    // Lower-case hexadecimal without leading zeros, as unit addresses are written in node names:
    // "@ef600b00".
    snprintf(suffix, sizeof suffix, "@%x", unit);
    const std::string tail = suffix;
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    // An error while moving on ends the walk, and the nodes found until then still count. A root
    // that cannot be opened therefore looks like one without a match.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test must come before compare(): for a name shorter than the suffix the
        // subtraction would wrap, and compare() would throw.
        if (it->is_directory(ec) && name.rfind("gpio", 0) == 0 && name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            found.push_back(it->path());
    }
    if (found.empty())
        return std::nullopt;
    // Folders are listed in no fixed order, so the smallest path is taken to give the same node on
    // each run.
    return *std::min_element(found.begin(), found.end());
}

}  // namespace

PhysicalAddress gpio_physical_address(const std::string &root, uint32_t unit)
{
    // The climb over the buses below ends when a parent path equals this one, so it must be
    // spelled just as the parents of the found node are.
    fs::path top = fs::path(root).lexically_normal();
    if (!top.has_filename())
        top = top.parent_path();  // "tree/" names the same folder as "tree"
    char unit_text[16];
    snprintf(unit_text, sizeof unit_text, "0x%X", unit);
    try {
        const std::optional<fs::path> node = find_gpio(top, unit);
        if (!node)
            return {std::nullopt, root + ": no GPIO controller node at " + unit_text};
        const fs::path parent = node->parent_path();
        const Cells on_parent = child_cells(parent);
        const auto bytes = property(*node, "reg");
        if (!bytes)
            throw TreeFault{node->string() + ": no \"reg\""};
        const std::vector<uint32_t> reg = cells(*node, "reg", *bytes);
        // Only the first entry is needed; further cells are allowed and ignored.
        if (reg.size() < on_parent.address + on_parent.size)
            throw TreeFault{(*node / "reg").string() + ": " + std::to_string(reg.size()) +
                            " cells do not hold an address of " + std::to_string(on_parent.address) +
                            " and a size of " + std::to_string(on_parent.size)};
        uint64_t address = number(reg, 0, on_parent.address);
        if (address != unit)
            throw TreeFault{(*node / "reg").string() + ": the address does not match the node's name"};
        // The climb starts at the node's parent and stops before the root, whose children already
        // have processor addresses. A node directly below the root is thus not translated at all.
        for (fs::path bus = parent; bus != top; bus = bus.parent_path())
            address = through_ranges(bus, address);
        return {address, {}};
    } catch (const TreeFault &fault) {
        return {std::nullopt, fault.text};
    } catch (const fs::filesystem_error &e) {
        return {std::nullopt, root + ": " + e.what()};
    }
}

}  // namespace qxb::port

// SPDX-License-Identifier: Apache-2.0
#include "bytecode/source_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "bytecode/disassembler.h"

namespace qxb::bytecode {

namespace {

// Writes and reads the text map that ties each command's offset in a compiled file to a place in
// the source, and answers which place an offset belongs to. The writer puts out the header, a line
// per command and last the sum of the finished file; the parser takes that order only. Loading
// bounds the map's length by the compiled file's size, parses it and then compares sums, so a map
// of other bytes is reported as foreign. Entries rise strictly by offset, which the binary search
// of the lookup depends on.
constexpr const char *kMagic = "qxbmap 1";
constexpr std::uint64_t kFnvPrime = 0x100000001B3u;
// A map has a line of at most this many bytes for each command, and a command takes at
// least one byte of its file; the source line holds a name from a command line.
constexpr std::uint64_t kMapBytesPerByte = 64;
constexpr std::uint64_t kMapHeadBytes = 256 * 1024;

// The most bytes a map of a file of `size` bytes can hold.
std::uint64_t map_limit(std::uint64_t size)
{
    // The test comes before the multiplication because a wrapped product would give a huge file a
    // tiny limit. A file of 1000 bytes allows 262144 + 64000 = 326144 bytes of map.
    return size > (UINT64_MAX - kMapHeadBytes) / kMapBytesPerByte ? UINT64_MAX
                                                                   : kMapHeadBytes + size * kMapBytesPerByte;
}

// Padded with zeros to 16 digits, since parse_output refuses a checksum of any other length.
std::string hex64(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// A whole unsigned number in `text` of the given base, below `limit`.
bool parse_number(const std::string &text, int base, std::uint64_t limit, std::uint64_t &value)
{
    // 20 digits are the longest a 64-bit value has in decimal.
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tested before the step, so `value` cannot wrap; `limit` itself passes. With 4294967295
        // in base 10 and 429496729 read so far, a 5 gives (limit - 5) / 10 = 429496729 and is
        // taken, while a 6 gives 429496728 and is refused. The limit must be no smaller than a
        // digit, or the subtraction wraps.
        if (value > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
            return false;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return true;
}

// Takes "0x001A -", "0x001A 12:5" or "0x001A 12:5-14". On a refusal `entry` may already be
// overwritten, so the caller must drop it.
bool parse_entry(const std::string &text, MapEntry &entry)
{
    const std::size_t space = text.find(' ');
    if (space == std::string::npos || text.compare(0, 2, "0x") != 0)
        return false;
    std::uint64_t offset = 0;
    // After the "0x" test the space is at index 2 or later, so the length cannot wrap; "0x 1:1"
    // leaves no digits and is refused.
    if (!parse_number(text.substr(2, space - 2), 16, UINT64_MAX, offset))
        return false;
    entry = MapEntry{offset, 0, 0, 0};
    const std::string place = text.substr(space + 1);
    if (place == "-")
        return true;
    const std::size_t colon = place.find(':');
    const std::size_t dash = place.find('-');
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // A dash before the colon, as in "3-4:5", is refused here, which also keeps dash - colon - 1
    // from wrapping. In "12:5-14" the colon is at 2 and the dash at 4, so the column is the one
    // character "5".
    if (colon == std::string::npos || (dash != std::string::npos && dash < colon) ||
        !parse_number(place.substr(0, colon), 10, UINT32_MAX, line) ||
        !parse_number(place.substr(colon + 1, dash == std::string::npos ? std::string::npos : dash - colon - 1), 10,
                      UINT32_MAX, column) ||
        line == 0 || column == 0)
        return false;
    std::uint64_t end = line;
    // A range must end on a later line: the writer leaves the end out when both lines are the
    // same, and `end` then keeps the value of `line`.
    if (dash != std::string::npos && (!parse_number(place.substr(dash + 1), 10, UINT32_MAX, end) || end <= line))
        return false;
    entry.line = static_cast<std::uint32_t>(line);
    entry.column = static_cast<std::uint32_t>(column);
    entry.end_line = static_cast<std::uint32_t>(end);
    return true;
}

bool parse_output(const std::string &text, FileSum &sum)
{
    std::istringstream words(text);
    std::string tag, size, fnv, rest;
    // The fourth extraction has to fail: one more word after the checksum refuses the line.
    if (!(words >> tag >> size >> fnv) || (words >> rest) || tag != "output")
        return false;
    return parse_number(size, 10, UINT64_MAX, sum.size) && fnv.size() == 16 &&
           parse_number(fnv, 16, UINT64_MAX, sum.fnv);
}

}  // namespace

// The state carries over between calls, so a file added in blocks gives the same sum as in one
// piece. The product wraps modulo 2^64, as FNV-1a requires.
void FileSum::add(const std::uint8_t *bytes, std::size_t count)
{
    size += count;
    for (std::size_t i = 0; i < count; ++i)
        fnv = (fnv ^ bytes[i]) * kFnvPrime;
}

std::optional<FileSum> sum_of_file(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    FileSum sum;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, short read puts the stream in a failed state, but gcount still tells how many
        // bytes came; they must be added before the loop tests the stream.
        sum.add(reinterpret_cast<const std::uint8_t *>(block.data()), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also sets failbit, so only badbit tells a fault from a normal end.
    if (in.bad()) {
        error = "read error";
        return std::nullopt;
    }
    return sum;
}

std::string map_path_of(const std::string &output)
{
    return output + ".map";
}

SourceMapWriter::SourceMapWriter(std::ostream &out, const std::string &source) : out_(out)
{
    std::string name = source;
    // One line holds the name.
    std::replace(name.begin(), name.end(), '\n', '?');
    std::replace(name.begin(), name.end(), '\r', '?');
    out_ << kMagic << "\nsource " << name << "\n";
}

void SourceMapWriter::command(const MapEntry &entry)
{
    // One line a command, made in place as format_offset and the stream's numbers would
    // write it, and written with those before it once there are enough.
    constexpr std::size_t kBlock = 1 << 16;
    // The longest line takes 2 + 16 + 1 + 10 + 1 + 10 + 1 + 10 + 1 = 52 bytes.
    char line[64];  // "0x", 16 digits, three numbers of 10 digits, their separators
    std::size_t n = 0;
    line[n++] = '0';
    line[n++] = 'x';
    // At least four digits, more only as the value needs: 0x1A becomes 001A, 0x12345 stays 12345.
    // The loop stops at 16 before a shift by 64, which would be undefined.
    int digits = 4;
    while (digits < 16 && (entry.offset >> (4 * digits)) != 0)
        ++digits;
    for (int k = digits - 1; k >= 0; --k)
        line[n++] = "0123456789ABCDEF"[(entry.offset >> (4 * k)) & 0xF];
    line[n++] = ' ';
    const auto decimal = [&line, &n](std::uint32_t value) {
        char reversed[10];
        int count = 0;
        // The body runs once even for 0, which gives "0" and not an empty number.
        do {
            reversed[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            line[n++] = reversed[--count];
    };
    if (entry.line == 0) {
        line[n++] = '-';
    } else {
        decimal(entry.line);
        line[n++] = ':';
        decimal(entry.column);
        if (entry.end_line > entry.line) {
            line[n++] = '-';
            decimal(entry.end_line);
        }
    }
    line[n++] = '\n';
    lines_.append(line, n);
    if (lines_.size() >= kBlock) {
        out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
        lines_.clear();
    }
}

// Has to be the last call: it writes the lines still held back, then the sum line, without which
// parse_source_map refuses the map.
void SourceMapWriter::finish(const FileSum &output)
{
    out_.write(lines_.data(), static_cast<std::streamsize>(lines_.size()));
    lines_.clear();
    out_ << "output " << output.size << ' ' << hex64(output.fnv) << '\n';
}

const MapEntry *SourceMap::at(std::uint64_t offset) const
{
    // Finds the first entry beyond `offset` and steps back one. With entries at 0, 4 and 10,
    // offset 7 finds 10 and gives 4; an offset past the last entry gives the last. The pointer
    // leads into `entries` and lasts only while they are unchanged.
    auto after = std::upper_bound(entries.begin(), entries.end(), offset,
                                  [](std::uint64_t o, const MapEntry &e) { return o < e.offset; });
    if (after == entries.begin())
        return nullptr;
    return &*(after - 1);
}

std::string SourceMap::place(std::uint64_t offset, bool column) const
{
    const MapEntry *entry = at(offset);
    if (entry == nullptr || entry->line == 0)
        return "";
    std::string text = source + ":" + std::to_string(entry->end_line);
    if (column)
        text += ":" + std::to_string(entry->end_line == entry->line ? entry->column : 1);
    return text;
}

std::optional<SourceMap> parse_source_map(std::istream &in, std::string &error)
{
    SourceMap map;
    std::string text;
    std::size_t number = 0;
    const auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    // Counted before the read, so that a missing line is reported under its own number.
    ++number;
    if (!std::getline(in, text) || text != kMagic)
        return fail("not a source map (no \"" + std::string(kMagic) + "\")");
    ++number;
    if (!std::getline(in, text) || text.compare(0, 7, "source ") != 0)
        return fail("expected \"source FILE\"");
    map.source = text.substr(7);
    bool ended = false;
    while (std::getline(in, text)) {
        ++number;
        if (ended)
            return fail("text after the output line");
        if (text.compare(0, 7, "output ") == 0) {
            if (!parse_output(text, map.output))
                return fail("expected \"output SIZE FNV1A64\"");
            ended = true;
            continue;
        }
        MapEntry entry;
        if (!parse_entry(text, entry))
            return fail("expected \"0xOFFSET LINE:COLUMN\" or \"0xOFFSET -\"");
        // Equal offsets are refused too; at() needs a strict order.
        if (!map.entries.empty() && entry.offset <= map.entries.back().offset)
            return fail("offsets out of order");
        map.entries.push_back(entry);
    }
    // The loop ends alike on a fault and at the end of the text; asked first, so a fault is not
    // reported as a map cut short.
    if (in.bad())
        return fail("read error");
    if (!ended)
        return fail("the map ends before its output line");
    return map;
}

MapLookup load_map(const std::string &map_path, const std::string &file, const std::optional<FileSum> &file_sum)
{
    MapLookup lookup;
    lookup.path = map_path;
    // A FIFO or a device is never read: it could keep the reader waiting. Opened without
    // waiting, so that one put there after a look still cannot.
    const int fd = ::open(map_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lookup.problem = map_path + ": " + std::strerror(errno);
        return lookup;
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        lookup.state = MapLookup::State::unreadable;
        lookup.problem = map_path + ": not a regular file";
        return lookup;
    }
    std::string error;
    std::optional<FileSum> sum = file_sum;
    if (!sum)
        sum = sum_of_file(file, error);
    if (!sum) {
        lookup.state = MapLookup::State::unreadable;
        lookup.problem = file + ": " + error;
        return lookup;
    }
    // Read no more than a map of this file can hold, however large the map is.
    const std::uint64_t limit = map_limit(sum->size);
    std::string text;
    std::vector<char> block(1 << 16);
    int failed = 0;  // errno of a failed read
    // At exactly `limit` bytes one more read must tell the end from a surplus. The text outgrows
    // the limit by one block at most.
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed = errno;
        if (n <= 0)
            break;
        text.append(block.data(), static_cast<std::size_t>(n));
    }
    if (text.size() > limit) {
        lookup.state = MapLookup::State::unreadable;
        lookup.problem = map_path + ": more than the " + std::to_string(limit) + " bytes a map of " + file +
                         " can hold";
        return lookup;
    }
    std::istringstream lines(std::move(text));
    // After a failed read the partial text is not parsed, or its missing end would hide the real
    // reason.
    std::optional<SourceMap> map = failed != 0 ? std::nullopt : parse_source_map(lines, error);
    if (!map) {
        lookup.state = MapLookup::State::unreadable;
        lookup.problem = map_path + ": " + (failed != 0 ? std::string(std::strerror(failed)) : error);
        return lookup;
    }
    // Possible only after parsing, since the map's last line holds the sum.
    if (*sum != map->output) {
        lookup.state = MapLookup::State::foreign;
        lookup.problem = map_path + " belongs to another " + file + " (its size or checksum differs)";
        return lookup;
    }
    lookup.state = MapLookup::State::valid;
    lookup.map = std::move(map);
    return lookup;
}

MapLookup find_map(const std::string &file, const std::optional<FileSum> &file_sum)
{
    const std::string path = map_path_of(file);
    struct stat info;
    // Any failure of stat counts as no map: the state stays absent and `problem` empty, whereas a
    // failed open in load_map fills `problem` in.
    if (stat(path.c_str(), &info) != 0) {
        MapLookup absent;
        absent.path = path;
        return absent;
    }
    return load_map(path, file, file_sum);
}

}  // namespace qxb::bytecode

// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_BYTECODE_SOURCE_MAP_H
#define QXB_BYTECODE_SOURCE_MAP_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qxb::bytecode {

// The size and FNV-1a (64 bits) of a file's bytes: what ties a map to the one file it
// describes.
struct FileSum {
    std::uint64_t size = 0;
    std::uint64_t fnv = 0xCBF29CE484222325u;

    void add(const std::uint8_t *bytes, std::size_t count);
    bool operator==(const FileSum &other) const { return size == other.size && fnv == other.fnv; }
    bool operator!=(const FileSum &other) const { return !(*this == other); }
};

// The sum of a whole file, read in blocks; nothing, with the reason in `error`, if it
// cannot be read.
std::optional<FileSum> sum_of_file(const std::string &path, std::string &error);

// Where a compiled file's map lies: beside it, its name and ".map".
std::string map_path_of(const std::string &output);

// The place of one command in its source: where its statement starts and the line it ends
// on (its ';'); line 0 for a command no statement asked for (the set-up at the start, the
// final ENDFILE).
struct MapEntry {
    std::uint64_t offset = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
};

// Writes a map as its commands are compiled: the header first, one line per command in
// the order of their offsets, and the sum of the finished output last.
class SourceMapWriter {
public:
    SourceMapWriter(std::ostream &out, const std::string &source);
    void command(const MapEntry &entry);
    void finish(const FileSum &output);

private:
    std::ostream &out_;
    std::string lines_;  // made and not yet written: the stream is written in blocks
};

struct SourceMap {
    std::string source;  // the source file as the compiler was given it
    FileSum output;
    std::vector<MapEntry> entries;  // by offset

    // The entry of the command at `offset` (the last one that starts there or before).
    const MapEntry *at(std::uint64_t offset) const;
    // "design.svf:388:1" (or without the column), or "" where the command has no statement.
    // The line is the one the statement ends on, the line OpenOCD names in its messages; the
    // column is where the statement starts, 1 where it starts on a line before.
    std::string place(std::uint64_t offset, bool column = true) const;
};

// Nothing, with "line N: ..." in `error`, for text that is not a whole map.
std::optional<SourceMap> parse_source_map(std::istream &in, std::string &error);

// The map that lies beside a compiled file, and whether it is this file's.
struct MapLookup {
    enum class State { absent, valid, foreign, unreadable };
    State state = State::absent;
    std::string path;              // of the map
    std::optional<SourceMap> map;  // when valid
    // For foreign and unreadable: what is wrong, in words for a report.
    std::string problem;
};

// Looks beside `file` for its map; `file_sum`, when known, spares reading the file again.
MapLookup find_map(const std::string &file, const std::optional<FileSum> &file_sum = std::nullopt);

// The same for a map named outright.
MapLookup load_map(const std::string &map_path, const std::string &file,
                   const std::optional<FileSum> &file_sum = std::nullopt);

}  // namespace qxb::bytecode

#endif

// SPDX-License-Identifier: Apache-2.0
// qxbdis: a QXB file in the text form that qxbasm reads.
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/disassembler.h"
#include "bytecode/file_io.h"
#include "bytecode/source_map.h"
#include "common/output_file.h"
#include "common/standard_streams.h"
#include "common/usage.h"

namespace {

// Lists a binary file as text on standard output, line by line through a callback, and on request
// adds to the commands their source places from a map. The input and the map are both loaded
// before the first line is printed, so a problem with either gives no partial listing. A fault met
// inside the file comes later: the lines before it have been handed to the output, and the fault
// is reported after them with status 1.
constexpr const char *kUsage = "Usage: qxbdis [--map | --map=FILE] IN.qxb\n"
                               "Prints a QXB file in the text form that qxbasm reads, one command a line.\n"
                               "  --map       each command with its SVF place, from the map beside IN (IN.map)\n"
                               "  --map=FILE  the same from the map FILE\n"
                               "  -h, --help  print this text\n"
                               "  --version   print the version\n";

int usage_error(const std::string &message)
{
    return qxb::usage_error("qxbdis", message);
}

}  // namespace

int main(int argc, char *argv[])
{
    qxb::prepare_standard_streams();
    using namespace qxb::bytecode;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string input;
    // Three states: no value means no map was asked for, an empty string means the map beside the
    // input, and other text is the path of the map.
    std::optional<std::string> map_file;
    for (const std::string &arg : args) {
        if (arg == "-h" || arg == "--help") {
            return qxb::print_to_standard_output("qxbdis", kUsage);
        }
        if (arg == "--version") {
            return qxb::print_to_standard_output("qxbdis", "qxbdis " QXB_VERSION "\n");
        }
        if (arg == "--map") {
            map_file = "";
            continue;
        }
        // A bare "--map=" is exactly 6 characters long, so it fails the size test and ends below
        // as an unknown option rather than acting like "--map".
        if (arg.compare(0, 6, "--map=") == 0 && arg.size() > 6) {
            map_file = arg.substr(6);
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return usage_error("unknown option " + arg);
        if (!input.empty())
            return usage_error("one input file only (found " + arg + ")");
        input = arg;
    }
    if (input.empty())
        return usage_error("no input file");

    std::string error;
    const auto file = read_file(input, error);
    if (!file) {
        std::cerr << "qxbdis: " << input << ": " << error << "\n";
        return 1;
    }
    MapLookup lookup;
    if (map_file) {
        FileSum sum;
        // The sum covers the same bytes in memory that are listed below, not a second read of the
        // file.
        sum.add(file->data(), file->size());
        lookup = load_map(map_file->empty() ? map_path_of(input) : *map_file, input, sum);
        if (!lookup.map) {
            std::cerr << "qxbdis: " << lookup.problem << "\n";
            return 1;
        }
    }
    qxb::OutputFile out = qxb::OutputFile::standard_output();
    std::optional<Fault> fault;
    try {
        // Each line goes out as it is read: the listing is never held whole.
        fault = disassemble(*file, [&](const ListingLine &line) {
            // Each command the map names gets its SVF place as a comment.
            const MapEntry *entry = lookup.map ? lookup.map->at(line.offset) : nullptr;
            // The entry must begin exactly at this line's offset: with an entry at 16, a line at
            // 20 is printed plain. An entry whose line is 0 adds no place either.
            if (entry != nullptr && entry->offset == line.offset && entry->line != 0) {
                ListingLine placed = line;
                placed.text += "  # " + lookup.map->place(line.offset);
                out.stream() << render_line(placed);
            } else {
                out.stream() << render_line(line);
            }
        });
    } catch (const std::bad_alloc &) {
        // Pushes out the lines listed so far before the message is printed.
        out.stream() << std::flush;
        std::cerr << "qxbdis: " << input << ": not enough memory to list the file\n";
        return 1;
    }
    // A fault in the file does not skip the commit below, so one run can report both a fault and a
    // failed write.
    int status = 0;
    if (fault) {
        std::cerr << "qxbdis: " << input << ": offset " << format_offset(fault->offset) << ": " << fault->message
                  << "\n";
        status = 1;
    }
    // A listing cut short by a full disk or a closed pipe is no listing.
    if (!out.commit(error)) {
        std::cerr << "qxbdis: " << error << "\n";
        status = 1;
    }
    return status;
}

// qxbdis: a QXB file in the text form that qxbasm reads.
#include <iostream>
#include <optional>
#include <string>

#include "bytecode/disassembler.h"
#include "bytecode/file_io.h"
#include "bytecode/source_map.h"
#include "common/output_file.h"

namespace {

constexpr const char *kUsage = "usage: qxbdis [--map | --map=FILE] IN.qxb\n"
                               "  --map       show the SVF place of each command from the map beside IN (IN.map)\n"
                               "  --map=FILE  the same from the map FILE\n";

}  // namespace

int main(int argc, char *argv[])
{
    using namespace qxb::bytecode;
    std::string input;
    std::optional<std::string> map_file;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--map")
            map_file = "";
        else if (arg.compare(0, 6, "--map=") == 0 && arg.size() > 6)
            map_file = arg.substr(6);
        else if (input.empty() && !arg.empty() && arg[0] != '-')
            input = arg;
        else
            usage = true;
    }
    if (usage || input.empty()) {
        std::cout << kUsage;
        return 2;
    }
    std::string error;
    const auto file = read_file(input, error);
    if (!file) {
        std::cerr << "qxbdis: " << input << ": " << error << "\n";
        return 1;
    }
    Listing listing = disassemble(*file);
    if (map_file) {
        FileSum sum;
        sum.add(file->data(), file->size());
        const MapLookup lookup = load_map(map_file->empty() ? map_path_of(input) : *map_file, input, sum);
        if (!lookup.map) {
            std::cerr << "qxbdis: " << lookup.problem << "\n";
            return 1;
        }
        // Each command the map names gets its SVF place as a comment.
        for (ListingLine &line : listing.lines) {
            const MapEntry *entry = lookup.map->at(line.offset);
            if (entry != nullptr && entry->offset == line.offset && entry->line != 0)
                line.text += "  # " + lookup.map->place(line.offset);
        }
    }
    qxb::OutputFile out = qxb::OutputFile::standard_output();
    out.stream() << render(listing);
    int status = 0;
    if (listing.fault) {
        out.stream() << "qxbdis: " << input << ": offset " << format_offset(listing.fault->offset) << ": "
                     << listing.fault->message << "\n";
        status = 1;
    }
    // A listing cut short by a full disk or a closed pipe is no listing.
    if (!out.commit(error)) {
        std::cerr << "qxbdis: " << error << "\n";
        status = 1;
    }
    return status;
}

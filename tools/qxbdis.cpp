// qxbdis: a QXB file in the text form that qxbasm reads.
#include <iostream>
#include <string>

#include "bytecode/disassembler.h"
#include "bytecode/file_io.h"

int main(int argc, char *argv[])
{
    using namespace qxb::bytecode;
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << "usage: qxbdis IN.qxb\n";
        return 0;
    }
    if (argc != 2) {
        std::cout << "usage: qxbdis IN.qxb\n";
        return 2;
    }
    const std::string input = argv[1];
    std::string error;
    const auto file = read_file(input, error);
    if (!file) {
        std::cout << "qxbdis: " << input << ": " << error << "\n";
        return 1;
    }
    const Listing listing = disassemble(*file);
    std::cout << render(listing) << std::flush;
    if (listing.fault) {
        std::cout << "qxbdis: " << input << ": offset " << format_offset(listing.fault->offset) << ": "
                  << listing.fault->message << "\n";
        return 1;
    }
    return 0;
}

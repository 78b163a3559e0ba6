// qxbdis: a QXB file in the text form that qxbasm reads.
#include <iostream>
#include <string>

#include "bytecode/disassembler.h"
#include "bytecode/file_io.h"
#include "common/output_file.h"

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
        std::cerr << "qxbdis: " << input << ": " << error << "\n";
        return 1;
    }
    const Listing listing = disassemble(*file);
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

// SPDX-License-Identifier: Apache-2.0
// qxbasm: the text form of a QXB file to its bytes.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytecode/assembler.h"
#include "bytecode/file_io.h"
#include "common/output_file.h"
#include "common/usage.h"
#include "common/standard_streams.h"

namespace {

// Loads one text source whole, assembles it in memory and writes the resulting bytes to the output
// file. The output is opened only after the assembly has succeeded, so an unreadable input or a
// mistake in the source leaves an existing output as it was. Such faults, and those of the output
// itself, print one line on standard error and end with status 1, while mistakes in the arguments
// go through usage_error.
constexpr const char *kUsage = "Usage: qxbasm IN.qxbs [-o OUT.qxb]\n"
                               "Assembles the QXB text form into a QXB file.\n"
                               "  -o OUT      the output file (default: IN with .qxbs replaced by .qxb)\n"
                               "  -h, --help  print this text\n"
                               "  --version   print the version\n";

int usage_error(const std::string &message)
{
    return qxb::usage_error("qxbasm", message);
}

std::string default_output(const std::string &input)
{
    const std::string_view suffix = ".qxbs";
    // The strict size test keeps a name that is nothing but the suffix from losing all of itself:
    // "a.qxbs" gives "a.qxb", but ".qxbs" gives ".qxbs.qxb". The match is case-sensitive, so
    // "A.QXBS" becomes "A.QXBS.qxb".
    if (input.size() > suffix.size() && input.compare(input.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return input.substr(0, input.size() - suffix.size()) + ".qxb";
    }
    return input + ".qxb";
}

}  // namespace

int main(int argc, char *argv[])
{
    qxb::prepare_standard_streams();
    using namespace qxb::bytecode;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string input;
    std::string output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            return qxb::print_to_standard_output("qxbasm", kUsage);
        }
        if (args[i] == "--version") {
            return qxb::print_to_standard_output("qxbasm", "qxbasm " QXB_VERSION "\n");
        }
        if (args[i] == "-o") {
            if (i + 1 == args.size())
                return usage_error("option -o needs a value");
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // increment keeps the loop from reading it again as an option or input.
            output = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            return usage_error("unknown option " + args[i]);
        } else if (!input.empty()) {
            return usage_error("one input file only (found " + args[i] + ")");
        } else {
            input = args[i];
        }
    }
    if (input.empty())
        return usage_error("no input file");
    if (output.empty())
        output = default_output(input);

    std::string error;
    const auto source = read_file(input, error);
    if (!source) {
        std::cerr << "qxbasm: " << input << ": " << error << "\n";
        return 1;
    }
    const AssemblyResult result =
        assemble(std::string_view(reinterpret_cast<const char *>(source->data()), source->size()));
    if (result.error) {
        std::cerr << "qxbasm: " << input << ":" << result.error->pos.line << ":" << result.error->pos.column << ": "
                  << result.error->message << "\n";
        return 1;
    }
    qxb::remove_temporaries_on_signals();
    std::optional<qxb::OutputFile> out = qxb::OutputFile::open(output, qxb::WriteMode::replace, {input}, error);
    // A fault in the write is kept for commit(), which names it.
    if (out)
        out->stream().write(reinterpret_cast<const char *>(result.bytes.data()),
                            static_cast<std::streamsize>(result.bytes.size()));
    // The short circuit matters: commit() is reached only with an open file. Either step may have
    // failed, and both report through the same error string.
    if (!out || !out->commit(error)) {
        std::cerr << "qxbasm: " << error << "\n";
        return 1;
    }
    return 0;
}

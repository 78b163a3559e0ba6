// SPDX-License-Identifier: Apache-2.0
// svf2qxb: compiles the SVF that vendor tools write into a QXB file for the player.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytecode/source.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/usage.h"
#include "common/standard_streams.h"
#include "sim/chain_config.h"
#include "svf/outputs.h"
#include "svf/svf2qxb.h"

namespace {

namespace fs = std::filesystem;

// Compiles an SVF file into bytes or text, with a source map unless it is turned off. main settles
// the arguments first, then the padding for a chosen device, then the output name, and hands the
// finished CommandLine to compile_file. That opens the input and the outputs, lets run_compiler do
// the work and turn exceptions into messages, and commits only after a run without faults. A step
// that fails prints its reason and ends the program with a nonzero status, so later steps can rely
// on the earlier ones.
constexpr const char *kUsage =
    "Usage: svf2qxb IN.svf [-o OUT.qxb] [--uncompressed] [--text] [--no-map] [--quiet] [--chain=FILE --device=NAME|N]\n"
    "  -o OUT          the output file (default: IN with .svf replaced by .qxb, or .qxbs with --text);\n"
    "                  '-' writes the text form to standard output\n"
    "  --uncompressed  write every data field as it is (UNCOMPRESSED)\n"
    "  --text          write the qxbasm text form instead of the bytes\n"
    "  --no-map        write no source map (OUT.map) beside the output\n"
    "  --quiet         no line on standard error when all went well\n"
    "  --chain=FILE    the chain (a chain file of qxb --chain) that --device names a device of\n"
    "  --device=NAME|N aim the file at this device (its name, or its place counted from TDI);\n"
    "                  the others are kept in BYPASS by headers and trailers\n"
    "  -h, --help      print this text\n"
    "  --version       print the version\n";

int usage_error(const std::string &message)
{
    return qxb::usage_error("svf2qxb", message);
}

std::string default_output(const std::string &input, bool text)
{
    const std::string suffix = text ? ".qxbs" : ".qxb";
    const fs::path path(input);
    std::string ext = path.extension().string();
    // The extension is compared in lower case, so "dir/A.SVF" gives "dir/A.qxb", while "a.txt"
    // keeps its ending and gives "a.txt.qxb". The cast to unsigned char is needed because tolower
    // is undefined for negative char values other than EOF.
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".svf")
        return (path.parent_path() / path.stem()).string() + suffix;
    return input + suffix;
}

// "0.55 s": the waits in seconds, to the microsecond, without trailing zeros.
std::string seconds(std::uint64_t us)
{
    std::string text = std::to_string(us / 1000000);
    // Worked through: 550000 gives "0" and the digits "550000", cut to "55", so "0.55 s"; 2000000
    // skips this block and gives "2 s". The padding to six digits keeps the place value, as
    // 1000050 must give "1.00005 s". As the remainder is not zero, at least one digit survives the
    // trimming.
    if (us % 1000000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, "%06u", static_cast<unsigned>(us % 1000000));
        std::string digits(fraction);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + " s";
}

// A bar on standard error, redrawn when a whole percent more is done.
class ProgressBar {
public:
    // Expects a fraction from 0 to 1, so that filled stays within kWidth and neither string length
    // goes negative. Percentages are cut, not rounded: 0.259 shows 25% and 25 * 40 / 100 = 10
    // marks.
    void operator()(double fraction)
    {
        const int percent = static_cast<int>(fraction * 100);
        if (percent == shown_)
            return;
        shown_ = percent;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\rsvf2qxb [%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void clear()
    {
        // The drawn row is 55 columns wide (9 before the bar, 40 for the bar, 6 after it), so
        // kWidth + 16 = 56 blanks cover it. If no bar was drawn, nothing is written, which keeps
        // stray carriage returns out of a redirected standard error.
        if (shown_ >= 0)
            std::fprintf(stderr, "\r%*s\r", kWidth + 16, "");
    }

private:
    static constexpr int kWidth = 40;
    // Starts at -1, a value no real percentage takes, so that 0% is drawn too and clear() can tell
    // whether there is a bar to wipe.
    int shown_ = -1;
};

// The headers and trailers that put every device of the chain file but the one named in BYPASS.
std::optional<qxb::svf::Padding> padding_for(const std::string &chain_file, const std::string &device,
                                             std::string &error)
{
    const qxb::sim::ChainLoad load = qxb::sim::load_chain_file(chain_file);
    if (!load.config) {
        error = load.error;
        return std::nullopt;
    }
    // The devices keep the order of the chain file, because the device may be given as a place in
    // the chain as well as by name.
    std::vector<qxb::svf::ChainDevice> chain;
    for (const auto &d : load.config->devices)
        chain.push_back({d.name, d.ir_length});
    auto padding = qxb::svf::padding_for(chain, device, error);
    if (!padding)
        error = chain_file + ": " + error;
    return padding;
}

// What the command line asks for.
struct CommandLine {
    std::string input;
    // Empty until main fills in the default name; "-" stands for standard output and is accepted
    // only with the text form.
    std::string output;
    // After read_command_line has returned -1, chain_file and device are either both set or both
    // empty, so later code tests chain_file alone.
    std::string chain_file;
    std::string device;
    bool map = true;
    bool quiet = false;
    qxb::svf::Options options;
};

// Reads the arguments; the program's status where it ends here (--help, --version, a usage
// error), else -1.
int read_command_line(const std::vector<std::string> &args, CommandLine &line)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            return qxb::print_to_standard_output("svf2qxb", kUsage);
        }
        if (args[i] == "--version") {
            return qxb::print_to_standard_output("svf2qxb", "svf2qxb " QXB_VERSION "\n");
        }
        // Accepts "--chain=FILE" and "--chain FILE"; the second form moves i past the value. When
        // the name is the last argument there is no value to take, so it returns false and the
        // argument ends as an unknown option.
        const auto valued = [&](const std::string &name, std::string &value) {
            if (args[i].compare(0, name.size() + 1, name + "=") == 0) {
                value = args[i].substr(name.size() + 1);
                return true;
            }
            if (args[i] == name && i + 1 < args.size()) {
                value = args[++i];
                return true;
            }
            return false;
        };
        if (args[i] == "-o") {
            if (i + 1 == args.size())
                return usage_error("option -o needs a value");
            line.output = args[++i];
        } else if (args[i] == "--uncompressed") {
            line.options.compressed = false;
        } else if (args[i] == "--text") {
            line.options.text = true;
        } else if (args[i] == "--quiet") {
            line.quiet = true;
        } else if (args[i] == "--no-map") {
            line.map = false;
        } else if (valued("--chain", line.chain_file) || valued("--device", line.device)) {
            continue;
        } else if (!args[i].empty() && args[i][0] == '-') {
            // A lone "-" also lands here, since it is accepted only as the value of -o and not as
            // an input.
            return usage_error("unknown option " + args[i]);
        } else if (!line.input.empty()) {
            return usage_error("one input file only (found " + args[i] + ")");
        } else {
            line.input = args[i];
        }
    }
    if (line.input.empty())
        return usage_error("no input file");
    if (line.chain_file.empty() != line.device.empty())
        return usage_error("--chain and --device go together: the device is one of the chain");
    return -1;
}

// The compiler's run, with its warnings and faults on standard error and a bar there when
// it is a terminal. False where it failed.
bool run_compiler(const CommandLine &line, const qxb::svf::InputOpener &open, const qxb::svf::WarningHandler &warn,
                  ProgressBar &bar, qxb::svf::CompileOutputs &outputs, qxb::svf::Summary &summary)
{
    using namespace qxb::svf;
    // Stays empty when standard error is not a terminal. The bar is then never drawn, and the
    // clear() calls below print nothing.
    std::function<void(double)> progress;
    if (isatty(STDERR_FILENO) != 0)
        progress = [&bar](double f) {
            bar(f);
        };
    // The order of the handlers matters: bad_alloc and ios_base::failure derive from
    // std::exception, so the general handler must come last or it would blame the output for them.
    // Each handler wipes the bar first, so that its message starts on a clean row.
    try {
        summary = compile(open, outputs.stream(), line.options, warn, progress, outputs.map_writer());
    } catch (const qxb::bytecode::SourceError &e) {
        bar.clear();
        std::cerr << "svf2qxb: " << line.input << ":" << e.pos().line << ":" << e.pos().column << ": " << e.what()
                  << "\n";
        return false;
    } catch (const qxb::svf::InputChanged &e) {
        bar.clear();
        std::cerr << "svf2qxb: " << line.input << ": " << e.what() << "\n";
        return false;
    } catch (const std::bad_alloc &) {
        bar.clear();
        std::cerr << "svf2qxb: " << line.input << ": not enough memory for its longest scan\n";
        return false;
    } catch (const std::ios_base::failure &) {
        // The opener in compile_file makes the input streams throw on badbit, which is how a read
        // error arrives here.
        bar.clear();
        std::cerr << "svf2qxb: " << line.input << ": cannot read the file\n";
        return false;
    } catch (const std::exception &e) {
        bar.clear();
        std::cerr << "svf2qxb: " << outputs.name() << ": " << e.what() << "\n";
        return false;
    }
    bar.clear();
    return true;
}

// Compiles the input into the outputs; returns the program's status.
int compile_file(const CommandLine &line)
{
    using namespace qxb::svf;
    // Read twice (the first pass finds MAXSIZE), so only a regular file will do: a pipe
    // would be empty the second time.
    std::string error;
    const std::optional<qxb::InputFile> source = qxb::InputFile::open(line.input, error);
    if (!source) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    // Each call makes a new stream, so each pass has its own. Only badbit throws: reaching the end
    // of the file or a failed extraction sets other bits and stays an ordinary stream state. The
    // lambda holds source by reference, so it must not outlive this function.
    const InputOpener open = [&source] {
        std::unique_ptr<std::istream> in = source->stream();
        in->exceptions(std::ios::badbit);
        return in;
    };
    const WarningHandler warn = [&line](const Warning &w) {
        std::cerr << "svf2qxb: " << line.input << ":" << w.pos.line << ":" << w.pos.column << ": warning: " << w.message
                  << "\n";
    };
    ProgressBar bar;

    qxb::remove_temporaries_on_signals();
    // A file takes the output only once all of it is written: an error leaves what was there.
    CompileOutputs::Request request{line.output, {line.input}, line.input, line.options.text, line.map};
    // The chain file was read earlier, in padding_for, so it is listed beside the input among the
    // files this run reads.
    if (!line.chain_file.empty())
        request.reads.push_back(line.chain_file);
    std::optional<CompileOutputs> outputs =
        CompileOutputs::open(request, error, [](const std::string &message) {
            std::cerr << "svf2qxb: warning: " << message << "\n";
        });
    if (!outputs) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    Summary summary;
    // The reason has already been printed by run_compiler, and returning here skips the commit.
    if (!run_compiler(line, open, warn, bar, *outputs, summary))
        return 1;
    if (!outputs->commit(error)) {
        std::cerr << "svf2qxb: " << error << "\n";
        return 1;
    }
    // Printed only after the commit, so the line with the sizes never appears for an output that
    // failed.
    if (!line.quiet) {
        std::cerr << "svf2qxb: " << outputs->name() << ": " << summary.bytes << " bytes, " << summary.scans
                  << (summary.scans == 1 ? " scan" : " scans") << ", longest " << summary.longest_scan
                  << " bits, waits " << seconds(summary.wait_us) << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    qxb::prepare_standard_streams();
    CommandLine line;
    const int status = read_command_line(std::vector<std::string>(argv + 1, argv + argc), line);
    if (status >= 0)
        return status;
    if (!line.chain_file.empty()) {
        std::string error;
        // Settled before compile_file opens the input or an output, so a bad chain file or an
        // unknown device ends the run with nothing written.
        line.options.padding = padding_for(line.chain_file, line.device, error);
        if (!line.options.padding) {
            std::cerr << "svf2qxb: " << error << "\n";
            return 1;
        }
    }
    // Has to wait for the whole command line, as --text may come after the input name and changes
    // the suffix.
    if (line.output.empty())
        line.output = default_output(line.input, line.options.text);
    // A default name always ends in a suffix, so only an explicit "-o -" can match here.
    if (line.output == "-" && !line.options.text) {
        return usage_error("the bytes need a file (their CRC is written last); '-o -' takes --text");
    }
    return compile_file(line);
}
